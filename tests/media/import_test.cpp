#include "media/import.hpp"

#include <algorithm>
#include <mutex>

#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

TEST(BatchIdentifier, KeepsLettersDigitsAndDashesUpTo64) {
    struct Case { std::string batch; std::string id; };
    // The limit of 64 applies to what is kept. Underscores, dots and the two bytes of an accented
    // letter are dropped, so only ASCII counts, and a name with nothing to keep gives an empty
    // identifier.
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

// Collects events in the order they arrive. The lock is needed because they can be sent from the
// Runtime's threads while the test's thread reads.
struct Events {
    std::mutex lock;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> seen;
    // The returned function holds a pointer to this object, which must therefore outlive the
    // import, including posters sent after the answer. The name is copied, as a string_view does
    // not own its text.
    Emit sink() {
        return [this](std::string_view name, nlohmann::ordered_json payload) {
            std::lock_guard guard(lock);
            seen.emplace_back(std::string(name), std::move(payload));
        };
    }
    // Answers copies, so a test can index them without the lock while more events arrive.
    std::vector<nlohmann::ordered_json> named(const std::string& name) {
        std::lock_guard guard(lock);
        std::vector<nlohmann::ordered_json> out;
        for (auto& [n, p] : seen)
            if (n == name) out.push_back(p);
        return out;
    }
};

}  // namespace

// The clip and the tone are encoded once for the suite; each test copies what it needs into a root
// of its own. The Runtime is new for each test.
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
    // Three copies whose probes end in the order 0, 2, 1: the stand-in ffprobe waits as long as
    // the file's name says. The order is the same however many probes run at once: on two cores
    // only a and b start together, and c starts when a, the first in path order, has ended.
    for (auto [name, delay] : {std::pair{"a.wav", "0"}, {"b.wav", "3"}, {"c.wav", "1.5"}})
        fs::copy_file(*dir / "tone.wav", root / name), write_file(root / (std::string(name) + ".delay"), delay);
    TempDir stand_ins;
    // The empty loop leaves the last argument, the media file, in "last". The script sleeps for as
    // long as the .delay file beside it says and then becomes the real ffprobe with the same
    // arguments.
    write_script(stand_ins / "ffprobe", "for last; do :; done\nsleep \"$(cat \"$last.delay\")\"\nexec '" + bin_dir() +
                                            "/ffprobe' \"$@\"");
    fs::create_symlink(bin_dir() + "/ffmpeg", stand_ins / "ffmpeg");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    Events events;
    auto r = run(runtime, import_media(runtime, state, events.sink(), "import 1/2",
                                       {root / "a.wav", root / "b.wav", root / "c.wav"}, std::nullopt));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 3u);
    // The answer keeps b in second place although its probe ended last.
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
    // With delays of 0, 3 and 1.5 seconds, a ends first, then c, then b. The index still gives the
    // place in the request, not the order of arrival.
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(probed[1]["item"]["ok"]["name"], "c.wav");
}

TEST_F(Import, PostersFollowForDescribedFilesOnly) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "clip.mp4", root / "clip.mp4");
    fs::copy_file(*dir / "tone.wav", root / "tone.wav");
    Events events;
    // One missing path and one outside the scope do not fail the batch: each gets an error in its
    // own place.
    auto r = run(runtime, import_media(runtime, state, events.sink(), "b1",
                                       {root / "clip.mp4", root / "tone.wav", root / "gone.mp4", "/etc/hostname"}, 5000));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->at(0).ok);
    EXPECT_TRUE(r->at(1).ok);
    EXPECT_EQ(r->at(2).error, AppError::not_found());
    EXPECT_EQ(r->at(2).path, root / "gone.mp4");
    EXPECT_EQ(r->at(3).error, AppError::path_not_allowed());
    // Failures are reported too, one event for each path.
    EXPECT_EQ(events.named("media-probed").size(), 4u);
    ASSERT_TRUE(eventually([&] { return events.named("media-poster").size() == 1; }, std::chrono::seconds(30)));
    auto poster = events.named("media-poster")[0];
    EXPECT_EQ(poster["batch"], "b1");
    EXPECT_EQ(poster["index"], 0);
    EXPECT_EQ(poster["hash"], r->at(0).ok->hash);
    // The requested 5000 is brought down to 720, and the file's name carries the size that was
    // used.
    EXPECT_EQ(poster["path"], state->cache_dir + "/posters/" + r->at(0).ok->hash + "-720.jpg");
    EXPECT_TRUE(fs::is_regular_file(poster["path"].get<std::string>()));

    // A second import finds the poster in the cache: no ffmpeg needed.
    TempDir stand_ins;
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    SidecarFolder seam(stand_ins.path());
    Events again;
    // Asking for 720 leads to the same cached file as the 5000 before, because the name is built
    // from the limited size.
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
    // One path over the limit of 500 refuses the whole batch, not just the extra path.
    auto refused = run(runtime, import_media(runtime, state, events.sink(), "x",
                                             std::vector<std::string>(501, "/nothing"), std::nullopt));
    EXPECT_EQ(refused.error(), AppError::invalid("That's too many files at once."));
    // The same missing path 500 times: repeats are not merged, and each gets an outcome and an
    // event of its own.
    auto accepted = run(runtime, import_media(runtime, state, events.sink(), "x",
                                              std::vector<std::string>(500, root / "none.wav"), std::nullopt));
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted->size(), 500u);
    // All three calls share this collector, so exactly 500 also shows that the empty and the
    // refused batch sent nothing.
    EXPECT_EQ(events.named("media-probed").size(), 500u);
}

TEST_F(Import, EventPayloadsKeepTheirMembersInOrder) {
    using Names = std::vector<std::string>;
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "clip.mp4", root / "clip.mp4");
    Events events;
    auto r = run(runtime, import_media(runtime, state, events.sink(), "order", {root / "clip.mp4", root / "gone.mp4"},
                                       std::nullopt));
    ASSERT_TRUE(r.ok());
    auto probed = events.named("media-probed");
    ASSERT_EQ(probed.size(), 2u);
    for (const auto& p : probed) {
        // The events are ordered_json, which keeps members as they were inserted, so this fixes
        // their order as well as their names.
        EXPECT_EQ(member_names(p), (Names{"batch", "index", "item"}));
        // Either probe may end first, so the index decides which shape to expect.
        if (p["index"] == 0) {
            EXPECT_EQ(member_names(p["item"]), (Names{"ok"}));
            EXPECT_EQ(member_names(p["item"]["ok"]), (Names{"path", "name", "kind", "hash", "size", "duration", "width",
                                                            "height", "fps", "hasAudio", "audioChannels", "codec"}));
            EXPECT_EQ(member_names(p["item"]["ok"]["fps"]), (Names{"num", "den"}));
        } else {
            // A failed file has no description to carry its path, so the path stands beside the
            // error.
            EXPECT_EQ(member_names(p["item"]), (Names{"path", "error"}));
            EXPECT_EQ(member_names(p["item"]["error"]), (Names{"code", "message"}));
        }
    }
    ASSERT_TRUE(eventually([&] { return events.named("media-poster").size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(member_names(events.named("media-poster")[0]), (Names{"batch", "index", "hash", "path"}));
}

TEST_F(Import, NoMoreProbesRunThanTheWindow) {
    TempDir root;
    auto state = state_in(root.path());
    const unsigned window = import_concurrency(usable_threads());
    std::vector<std::string> paths;
    // Twice as many files as the window, so an import without a bound would have enough work to go
    // over it.
    for (unsigned i = 0; i < 2 * window; ++i) {
        paths.push_back(root / ("tone" + std::to_string(i) + ".wav"));
        fs::copy_file(*dir / "tone.wav", paths.back());
    }
    TempDir stand_ins;
    write_counting_stand_in(stand_ins.path(), "ffprobe", window);
    // Posters are not counted here: a stand-in that makes none keeps them out of the way.
    write_script(stand_ins / "ffmpeg", "exit 1");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    Events events;
    auto r = run(runtime, import_media(runtime, state, events.sink(), "many", paths, std::nullopt),
                 std::chrono::seconds(240));
    ASSERT_TRUE(r.ok());
    for (const auto& outcome : r.value()) EXPECT_TRUE(outcome.ok);
    auto counts = noted_counts(stand_ins.path(), "ffprobe");
    EXPECT_EQ(counts.size(), 2 * paths.size());
    // A higher peak means the bound is broken; a lower one means the window was never filled.
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), static_cast<int>(window));
}
