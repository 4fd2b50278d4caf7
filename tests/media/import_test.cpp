#include "media/import.hpp"

#include <mutex>

#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

TEST(BatchIdentifier, KeepsLettersDigitsAndDashesUpTo64) {
    struct Case { std::string batch; std::string id; };
    const Case cases[] = {
        {"import 1/2", "import12"},
        {std::string(100, 'a'), std::string(64, 'a')},
        {"/// ...", ""},
        {"a-b_c.d", "a-bcd"},
        {"\xC3\xA9t\xC3\xA9", "t"},
    };
    for (const auto& c : cases) EXPECT_EQ(batch_identifier(c.batch), c.id) << c.batch;
}

namespace {

struct Events {
    std::mutex lock;
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    Emit sink() {
        return [this](std::string_view name, nlohmann::json payload) {
            std::lock_guard guard(lock);
            seen.emplace_back(std::string(name), std::move(payload));
        };
    }
    std::vector<nlohmann::json> named(const std::string& name) {
        std::lock_guard guard(lock);
        std::vector<nlohmann::json> out;
        for (auto& [n, p] : seen)
            if (n == name) out.push_back(p);
        return out;
    }
};

}  // namespace

class Import : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        make_video(*dir / "clip.mp4");
        make_wav(*dir / "tone.wav");
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
    Runtime runtime{2};
};
TempDir* Import::dir = nullptr;

TEST_F(Import, EventsFollowProbeCompletionWhileTheAnswerKeepsPathOrder) {
    TempDir root;
    auto state = state_in(root.path());
    // Three copies whose probes end in the order 2, 0, 1: the stand-in ffprobe waits as long as
    // the file's name says.
    for (auto [name, delay] : {std::pair{"a.wav", "0.6"}, {"b.wav", "1.2"}, {"c.wav", "0"}})
        fs::copy_file(*dir / "tone.wav", root / name), write_file(root / (std::string(name) + ".delay"), delay);
    TempDir stand_ins;
    write_script(stand_ins / "ffprobe", "for last; do :; done\nsleep \"$(cat \"$last.delay\")\"\nexec '" + bin_dir() +
                                            "/ffprobe' \"$@\"");
    fs::create_symlink(bin_dir() + "/ffmpeg", stand_ins / "ffmpeg");
    SidecarFolder seam(stand_ins.path());
    Events events;
    auto r = run(runtime, import_media(runtime, state, events.sink(), "import 1/2",
                                       {root / "a.wav", root / "b.wav", root / "c.wav"}, std::nullopt));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ(r->at(0).ok->name, "a.wav");
    EXPECT_EQ(r->at(1).ok->name, "b.wav");
    EXPECT_EQ(r->at(2).ok->name, "c.wav");
    auto probed = events.named("media-probed");
    ASSERT_EQ(probed.size(), 3u);
    std::vector<int> order;
    for (auto& p : probed) {
        EXPECT_EQ(p["batch"], "import12");
        order.push_back(p["index"].get<int>());
    }
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(probed[0]["item"]["ok"]["name"], "c.wav");
}

TEST_F(Import, PostersFollowForDescribedFilesOnly) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "clip.mp4", root / "clip.mp4");
    fs::copy_file(*dir / "tone.wav", root / "tone.wav");
    Events events;
    auto r = run(runtime, import_media(runtime, state, events.sink(), "b1",
                                       {root / "clip.mp4", root / "tone.wav", root / "gone.mp4", "/etc/hostname"}, 5000));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->at(0).ok);
    EXPECT_TRUE(r->at(1).ok);
    EXPECT_EQ(r->at(2).error, AppError::not_found());
    EXPECT_EQ(r->at(2).path, root / "gone.mp4");
    EXPECT_EQ(r->at(3).error, AppError::path_not_allowed());
    EXPECT_EQ(events.named("media-probed").size(), 4u);
    ASSERT_TRUE(eventually([&] { return events.named("media-poster").size() == 1; }, std::chrono::seconds(30)));
    auto poster = events.named("media-poster")[0];
    EXPECT_EQ(poster["batch"], "b1");
    EXPECT_EQ(poster["index"], 0);
    EXPECT_EQ(poster["hash"], r->at(0).ok->hash);
    EXPECT_EQ(poster["path"], state->cache_dir + "/posters/" + r->at(0).ok->hash + "-720.jpg");
    EXPECT_TRUE(fs::is_regular_file(poster["path"].get<std::string>()));

    // A second import finds the poster in the cache: no ffmpeg needed.
    TempDir stand_ins;
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    SidecarFolder seam(stand_ins.path());
    Events again;
    auto r2 = run(runtime, import_media(runtime, state, again.sink(), "b2", {root / "clip.mp4"}, 720));
    ASSERT_TRUE(r2.ok());
    ASSERT_TRUE(eventually([&] { return again.named("media-poster").size() == 1; }));
}

TEST_F(Import, LimitsOnTheBatch) {
    TempDir root;
    auto state = state_in(root.path());
    Events events;
    auto empty = run(runtime, import_media(runtime, state, events.sink(), "x", {}, std::nullopt));
    EXPECT_TRUE(empty->empty());
    auto refused = run(runtime, import_media(runtime, state, events.sink(), "x",
                                             std::vector<std::string>(501, "/nothing"), std::nullopt));
    EXPECT_EQ(refused.error(), AppError::invalid("That's too many files at once."));
    auto accepted = run(runtime, import_media(runtime, state, events.sink(), "x",
                                              std::vector<std::string>(500, root / "none.wav"), std::nullopt));
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted->size(), 500u);
    EXPECT_EQ(events.named("media-probed").size(), 500u);
}
