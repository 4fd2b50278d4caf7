// stock_preview and stock_download as the page calls them, through the command table, against the
// real mirvane-service serving its fixture catalogue (reached as https://stock.test through the
// network test seam); the search through the build's own site address; and the naming rules.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "net/net.hpp"
#include "service/service_harness.hpp"
#include "stock/stock.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Each test builds a World, which writes a small catalogue to disk, starts the service on it and
// points the network seam at that service. World::run sends a command through the dispatcher,
// waits for the asynchronous answer and turns it into plain JSON, so successes and refusals
// compare with ==. The tests then look at the side effects: files in the cache and data folders,
// the service's request log, the recorded progress and the shared AppState. StockNames needs no
// World, since it calls the naming functions directly.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300, 'j');
// The explicit length keeps the leading zero bytes, which would otherwise end the literal at once.
// The whole clip is 4 + 8 + 5000 = 5012 bytes.
const std::string kMp4 = std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(5000, 'v');

// The fixture catalogue: a picture, a clip, and a preview too big for the preview limit.
struct Catalogue {
    test_support::TempFolder folder;
    Catalogue() {
        // Both titles contain "sea" but one entry is a video, so a search for q=sea with
        // kind=video must find exactly one item.
        test_support::write_text(folder / "catalogue.json", R"([
          {"id": "sea1", "kind": "video", "title": "Calm sea", "author": "Ann", "preview": "pic.jpg",
           "files": [{"file": "clip.mp4", "quality": "hd", "width": 1920, "height": 1080}]},
          {"id": "huge", "kind": "photo", "title": "Huge sea", "preview": "big.jpg", "files": []}])");
        test_support::write_text(folder / "pic.jpg", kJpeg);
        test_support::write_text(folder / "clip.mp4", kMp4);
        // Sparse: announced as 26 MiB without taking the space.
        int fd = ::open((folder / "big.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor doesn't allow.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, 26 * 1024 * 1024), 0);
        ::close(fd);
    }
};

// Member order matters: the catalogue is written before svc starts with its path, and on
// destruction the service goes before the folder it serves. The mutex also makes a World
// immovable, so the `this` captured by emit stays valid for its whole life.
struct World {
    test_support::TempFolder root;
    Catalogue catalogue;
    service_test::RunningService svc;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    // Guards progress, which emit appends to while a test may be reading it; take it before
    // touching progress.
    std::mutex lock;
    std::vector<json> progress;
    Services services;
    CommandTable table = build_command_table();
    Runtime runtime{2, 1, 4};

    // By default the service names its files under https://stock.test, which the test seam sends
    // to it; `own_origin` leaves them on the service's own address, plain http on the loopback
    // address, as a local build's site is.
    explicit World(bool own_origin = false)
        : svc(own_origin ? std::vector<std::string>{"--stock-fixture", catalogue.folder.path()}
                         : std::vector<std::string>{"--public-url", "https://stock.test", "--stock-fixture",
                                                    catalogue.folder.path()}) {
        for (const char* d : {"/cache", "/data", "/projects"}) fs::create_directories(root.path() + d);
        state->cache_dir = root / "cache";
        state->data_dir = root / "data";
        state->projects_dir = root / "projects";
        // The roots take the values of the three folders, so this must come after they are set.
        state->scope.roots = {state->cache_dir, state->data_dir, state->projects_dir};
        services.managed.state = state;
        services.runtime = &runtime;
        services.emit = [this](std::string_view name, nlohmann::ordered_json payload) {
            if (name != "transfer-progress") return;
            std::lock_guard g(lock);
            // Going through text turns the ordered payload into plain json, so a comparison
            // doesn't depend on the order of its members.
            progress.push_back(json::parse(payload.dump()));
        };
        // This has to follow the start of the service, because the port and the base address come
        // from it. Setting site_base to the service makes its own origin count as the build's
        // site.
        set_net_test_seam(NetTestSeam{.loopback_hosts = {{"stock.test", static_cast<std::uint16_t>(svc.port())}},
                                      .resolve = {},
                                      .site_base = svc.base()});
    }
    ~World() {
        // The runtime is stopped while the seam and the members that emit uses still exist. The
        // seam is then emptied so that the next test doesn't inherit this service's port.
        runtime.stop();
        set_net_test_seam({});
    }

    // Blocks until the command has answered. An AppError comes back as its code and message
    // object, a TextAnswer as a string starting with "text: " to set it apart from a JSON string,
    // and other kinds of answer as null.
    json run(const std::string& command, json args) {
        // The respond callback shares ownership of the promise, so an answer that arrives after
        // the time-out below still has a live promise to set. It must respond no more than once,
        // as a second set_value throws.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = std::move(args), .headers = {}, .repeated_keys = {},
                       .window = {}, .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatch(table, services, std::move(inv)));
        if (future.wait_for(60s) != std::future_status::ready) return "timed out";
        Answer a = future.get();
        if (auto* j = std::get_if<JsonAnswer>(&a)) return json::parse(j->value.dump());
        if (auto* e = std::get_if<AppError>(&a)) return json::parse(error_to_json(*e).dump());
        if (auto* t = std::get_if<TextAnswer>(&a)) return "text: " + t->text;
        return nullptr;
    }
    json preview(const std::string& url) { return run("stock_preview", {{"url", url}}); }
    json download(const std::string& id, json file) { return run("stock_download", {{"transferId", id}, {"file", file}}); }

    // How often the service was asked for one of its fixture files.
    int fetches(const std::string& file) const {
        std::string log = svc.log();
        // The space at the end closes the path, so a longer name that starts with the same text
        // isn't counted, nor is a request with a query.
        std::string line = "GET /api/stock/fixture/files/" + file + " ";
        int count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    }
    std::vector<std::string> files_in(const std::string& folder) const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception, so
        // "empty" in the tests covers both cases. The names are sorted because directory order is
        // unspecified.
        for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Builds the same shape that run gives for an AppError, so a refusal is checked by code and exact
// message together.
json error(const std::string& code, const std::string& message) { return {{"code", code}, {"message", message}}; }
const char* kRefused = "That link isn't allowed.";
const std::string kFiles = "https://stock.test/api/stock/fixture/files/";

TEST(StockSearch, TheBuildsOwnSiteIsReachedWhileEveryOtherAddressKeepsTheGuard) {
    World w;
    json list = w.run("http_get_json", {{"url", w.svc.base() + "/api/stock"}});
    ASSERT_EQ(list["status"], 200) << list.dump();
    bool fixture = false;
    for (const auto& p : list["body"]["providers"]) fixture = fixture || (p["id"] == "fixture" && p["available"] == true);
    EXPECT_TRUE(fixture) << list.dump();

    json found = w.run("http_get_json", {{"url", w.svc.base() + "/api/stock/fixture/search?q=sea&kind=video&page=1&perPage=24"}});
    ASSERT_EQ(found["status"], 200) << found.dump();
    ASSERT_EQ(found["body"]["items"].size(), 1u);
    // The link names stock.test, not the address that was asked, because the service was started
    // with that public URL.
    EXPECT_EQ(found["body"]["items"][0]["preview"], kFiles + "pic.jpg");
    // This search leaves out kind, page and perPage. The 400 arrives as an ordinary answer with a
    // status, not as an AppError.
    json refused = w.run("http_get_json", {{"url", w.svc.base() + "/api/stock/fixture/search?q=sea"}});
    EXPECT_EQ(refused["status"], 400) << "the site's own answers come back whatever their status";

    // Each address is a near miss: another path, a climb out with "..", a longer word with the
    // same prefix, another port, a user name in the link, and the public host, which the seam
    // routes to the service but which isn't the site's origin.
    const std::string others[] = {
        w.svc.base() + "/api/account/config",
        w.svc.base() + "/api/stock/../account/config",
        w.svc.base() + "/api/stocks",
        "http://127.0.0.1:1/api/stock",
        "http://user:pw@127.0.0.1:" + std::to_string(w.svc.port()) + "/api/stock",
        "https://stock.test/api/stock",
    };
    for (const auto& url : others) EXPECT_EQ(w.run("http_get_json", {{"url", url}}), error("invalid", kRefused)) << url;
}

TEST(StockPreview, FetchesOnceIntoTheCacheAndAnswersTheSameFileAfter) {
    World w;
    json first = w.preview(kFiles + "pic.jpg");
    ASSERT_TRUE(first.is_string()) << first.dump();
    std::string path = first;
    EXPECT_EQ(fs::path(path).parent_path().string(), w.state->cache_dir + "/stock-previews");
    EXPECT_EQ(fs::path(path).extension(), ".jpg");
    // The stem is 32 characters long; StockNames checks that they are lowercase hex digits.
    EXPECT_EQ(fs::path(path).stem().string().size(), 32u);
    EXPECT_EQ(test_support::read_text(path), kJpeg);
    EXPECT_EQ(w.preview(kFiles + "pic.jpg"), first);
    EXPECT_EQ(w.fetches("pic.jpg"), 1) << "the second request answers the cached file";
    // Exactly one name in the folder also shows that no temporary file stayed beside the finished
    // one.
    EXPECT_EQ(w.files_in(w.state->cache_dir + "/stock-previews"), std::vector<std::string>{fs::path(path).filename()});
}

TEST(StockPreview, RefusalsAndFailuresLeaveNothingBehind) {
    World w;
    // The first two cases reach the service and fail on its answer. The others are refused for the
    // link itself: plain http, a loopback host, and a leading space, which isn't trimmed.
    const std::pair<std::string, json> cases[] = {
        {kFiles + "big.jpg", error("too_big", "Big files stay on this computer.")},
        {kFiles + "missing.jpg", error("invalid", "The download didn't start (404).")},
        {"http://stock.test/api/stock/fixture/files/pic.jpg", error("invalid", kRefused)},
        {"https://127.0.0.1/pic.jpg", error("invalid", kRefused)},
        {" " + kFiles + "pic.jpg", error("invalid", kRefused)},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(w.preview(url), expected) << url;
    EXPECT_TRUE(w.files_in(w.state->cache_dir + "/stock-previews").empty());
}

TEST(StockDownload, FetchesTheRenditionOnceWithProgressAndAllowsIt) {
    World w;
    // The space and the capitals are deliberate: "sea 1", "hd" and "MP4" must end up as
    // sea_1-hd.mp4.
    json file = {{"url", kFiles + "clip.mp4"}, {"provider", "fixture"}, {"itemId", "sea 1"}, {"quality", "hd"},
                 {"ext", "MP4"}};
    json first = w.download("t1", file);
    ASSERT_TRUE(first.is_string()) << first.dump();
    EXPECT_EQ(first, w.state->data_dir + "/media/stock/fixture/sea_1-hd.mp4");
    EXPECT_EQ(test_support::read_text(first), kMp4);
    {
        std::lock_guard g(w.lock);
        ASSERT_FALSE(w.progress.empty());
        // The last event must report the full size, 5012 of 5012. The extra parentheses keep the
        // macro from splitting its argument at the commas inside the braces.
        EXPECT_EQ(w.progress.back(), (json{{"id", "t1"}, {"done", kMp4.size()}, {"total", kMp4.size()}}));
    }
    // The finished path must be in the scope's read set, under exactly the string the command
    // answered.
    EXPECT_TRUE(w.state->scope.read_set.count(first.get<std::string>()));
    EXPECT_TRUE(w.state->jobs.jobs.empty()) << "the job is finished";

    // The same provider, item, quality and extension are the same file, whatever the link.
    json again = w.download("t2", {"https://elsewhere.test/other.mp4", "fixture", "sea 1", "hd", "mp4"});
    // The second link points to a host the seam doesn't map, so getting the same path back shows
    // the existing file was used without following the link.
    EXPECT_EQ(again, first);
    EXPECT_EQ(w.fetches("clip.mp4"), 1);
    EXPECT_EQ(w.files_in(w.state->data_dir + "/media/stock/fixture"), std::vector<std::string>{"sea_1-hd.mp4"});
}

TEST(StockDownload, RefusesWhatItMustNotFetch) {
    World w;
    auto file = [](std::string url, std::string ext) {
        return json{{"url", url}, {"provider", "fixture"}, {"itemId", "x"}, {"quality", "hd"}, {"ext", ext}};
    };
    // The first two cases pair a good link with a bad extension, so the zero fetches checked below
    // show that the extension is judged before any request. The missing.mp4 case does reach the
    // service, and its 404 must leave neither a file nor a job.
    const std::pair<json, json> cases[] = {
        {file(kFiles + "clip.mp4", "mp4.exe"), error("not_media", "That file doesn't look like media Mirvane can use.")},
        {file(kFiles + "clip.mp4", ""), error("not_media", "That file doesn't look like media Mirvane can use.")},
        {file("http://stock.test/api/stock/fixture/files/clip.mp4", "mp4"), error("invalid", kRefused)},
        {file("https://10.0.0.1/clip.mp4", "mp4"), error("invalid", kRefused)},
        {file(kFiles + "missing.mp4", "mp4"), error("invalid", "The download didn't start (404).")},
    };
    for (const auto& [f, expected] : cases) EXPECT_EQ(w.download("t", f), expected) << f.dump();
    EXPECT_EQ(w.fetches("clip.mp4"), 0);
    EXPECT_TRUE(w.files_in(w.state->data_dir + "/media/stock/fixture").empty()) << "no partial file is left";
    EXPECT_TRUE(w.state->jobs.jobs.empty());

    // In turn: ext is missing, itemId is a number, an array is one value short, and the file is a
    // bare string.
    const json malformed[] = {
        {{"url", "u"}, {"provider", "p"}, {"itemId", "i"}, {"quality", "q"}},
        {{"url", "u"}, {"provider", "p"}, {"itemId", 5}, {"quality", "q"}, {"ext", "mp4"}},
        json::array({"u", "p", "i", "q"}),
        "u",
    };
    for (const auto& f : malformed) {
        json answer = w.download("t", f);
        ASSERT_TRUE(answer.is_string()) << f.dump();
        // rfind with position 0 tests for a prefix; the rest of the message may differ from case
        // to case.
        EXPECT_EQ(answer.get<std::string>().rfind("text: invalid args `file` for command `stock_download`", 0), 0u)
            << answer;
    }
}

TEST(StockFiles, TheBuildsOwnSiteOriginOnPlainHttpIsFetchedAndNoOtherOrigin) {
    World w(true);
    const std::string files = w.svc.base() + "/api/stock/fixture/files/";
    json found = w.run("http_get_json", {{"url", w.svc.base() + "/api/stock/fixture/search?q=sea&kind=video&page=1&perPage=24"}});
    ASSERT_EQ(found["status"], 200) << found.dump();
    ASSERT_EQ(found["body"]["items"].size(), 1u);
    EXPECT_EQ(found["body"]["items"][0]["preview"], files + "pic.jpg");

    json preview = w.preview(files + "pic.jpg");
    ASSERT_TRUE(preview.is_string()) << preview.dump();
    EXPECT_EQ(test_support::read_text(preview), kJpeg);
    // Five plain strings make a JSON array, read in the order url, provider, itemId, quality, ext.
    json got = w.download("t1", {files + "clip.mp4", "fixture", "sea1", "hd", "mp4"});
    ASSERT_TRUE(got.is_string()) << got.dump();
    EXPECT_EQ(test_support::read_text(got), kMp4);

    // The same service on another origin spelling, and other ports of the loopback address, stay refused.
    const std::string port = std::to_string(w.svc.port());
    // These ask for big.jpg because nothing else in this test does, so its fetch count must stay
    // at zero.
    const std::string others[] = {"http://localhost:" + port + "/api/stock/fixture/files/big.jpg",
                                  "http://127.0.0.1:1/api/stock/fixture/files/big.jpg",
                                  "https://127.0.0.1:" + port + "/api/stock/fixture/files/big.jpg"};
    for (const std::string& other : others) {
        EXPECT_EQ(w.preview(other), error("invalid", kRefused)) << other;
        EXPECT_EQ(w.download("t2", {other, "fixture", "other", "hd", "jpg"}), error("invalid", kRefused)) << other;
    }
    EXPECT_EQ(w.fetches("big.jpg"), 0);
}

TEST(StockNames, FollowTheNameRules) {
    // Characters outside the allowed set become one underscore each: "é" is two bytes but gives
    // one, while two invalid bytes give two. A stem that is empty or all underscores becomes
    // "file". Stems are cut to 100 characters and extensions to 8, so "quicktime" loses its last
    // letter, and an empty extension adds no dot.
    const std::tuple<std::string, std::string, std::string> names[] = {
        {"a b-hd", "MP4", "a_b-hd.mp4"},
        {"../x", "", "___x"},
        {"", "", "file"},
        {"___", "jpg", "file.jpg"},
        {"clip", "mp4.exe", "clip.mp4_exe"},
        {"clip", "quicktime", "clip.quicktim"},
        {"caf\xC3\xA9", "jpg", "caf_.jpg"},
        {"\xFF\xFEz", "", "__z"},
        {std::string(120, 'a'), "mp4", std::string(100, 'a') + ".mp4"},
        {"x", ".", "x._"},
    };
    for (const auto& [stem, ext, expected] : names) EXPECT_EQ(stock::safe_stock_name(stem, ext), expected) << stem;

    stock::StockFile file{.url = "u", .provider = "../x", .item_id = "a b", .quality = "hd", .ext = "MP4"};
    // The provider becomes a folder name under the same rules, so "../x" turns into ___x and can't
    // climb out of the media folder.
    EXPECT_EQ(stock::stock_target("/d", file), "/d/media/stock/___x/a_b-hd.mp4");
    file.provider = "";
    EXPECT_EQ(stock::stock_target("/d", file), "/d/media/stock/file/a_b-hd.mp4");

    // The extension is read from the last path segment, not from a folder or the query. Types off
    // the list, such as webm and svg, become bin, and so does ".mp3", which has nothing before its
    // dot.
    const std::pair<std::string, std::string> previews[] = {
        {"https://stock.test/p/a.JPG", "jpg"},   {"https://stock.test/p/a.webm", "bin"},
        {"https://stock.test/p/a.svg", "bin"},   {"https://stock.test/p/a", "bin"},
        {"https://stock.test/p.jpg/a", "bin"},   {"https://stock.test/p/.mp3", "bin"},
        {"https://stock.test/p/a?x=.jpg", "bin"}, {"https://stock.test/p/a.b.m4a?x=1", "m4a"},
    };
    for (const auto& [url, ext] : previews) {
        auto link = check_public_link(url);
        ASSERT_TRUE(link.ok()) << url;
        std::string name = stock::preview_file_name(*link);
        // A name is 32 hex digits, a dot and the extension, so the extension starts at index 33
        // and the first non-hex character, the dot, is at 32.
        EXPECT_EQ(name.substr(33), ext) << url;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << url;
    }
    auto spelled = check_public_link("https://STOCK.test:443/p/a.jpg");
    auto plain = check_public_link("https://stock.test/p/a.jpg");
    ASSERT_TRUE(spelled.ok() && plain.ok());
    EXPECT_EQ(stock::preview_file_name(*spelled), stock::preview_file_name(*plain)) << "named by the parsed link";
}

}  // namespace
