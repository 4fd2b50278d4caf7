// link_download as the page calls it, through the command table, against a stand-in web server
// reached through the network test seam: transfers, redirects, refusals, typing by first bytes,
// the size limit, cancel, and one transfer per link however often it is asked for.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "net/net.hpp"
#include "support/stand_in_http.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

namespace {

using namespace mirvane_lib;
using namespace std::chrono_literals;
using namespace std::string_literals;
using json = nlohmann::json;
using test_support::StandInHttp;
namespace fs = std::filesystem;

// The s suffix keeps the leading zero bytes, at which a plain C string would end. The literal is
// split after \x18 because the f of ftyp is a hex digit and would be read as part of the escape.
const std::string kMp4 = "\0\0\0\x18" "ftypisom"s + std::string(500, 'v');
// The same kind of header as above with the brand "qt" and two spaces, which is what makes it a
// .mov instead of an .mp4.
const std::string kMov = "\0\0\0\x14" "ftypqt  "s + std::string(500, 'q');
const std::string kJpeg = "\xFF\xD8\xFF\xE0"s + std::string(300, 'j');
const std::string kHtml = "<!doctype html><html><body>a page</body></html>";

// The stand-in site. Paths (the query is part of what it records, not of the route):
// /clip.mp4, /movie (QuickTime without an extension), /hop/N (redirects to N-1, /hop/0 to
// /movie), /to-private (redirects to a name pinned to 10.0.0.1), /picture.mp4 (a JPEG),
// /mystery.wav (bytes without a signature), /page (HTML), /huge.mp4 (announces 5 GB),
// /stall.mp4 (sends 300 KB of 10 MB, then waits), /gate.mp4 (waits for the test to open it),
// /s/k/clip.mp4 and /uc (the share hosts' direct downloads).
struct Site {
    // Guards hits and targets, which the server writes while the test reads them.
    std::mutex lock;
    std::map<std::string, int> hits;      // by route
    std::vector<std::string> targets;     // every request target, query included
    // Opens once and stays open. Each /gate.mp4 request waits on the shared future, which several
    // threads may do at once. A promise can be fulfilled one time only, so a test that opens the
    // gate must put a fresh promise here before World's destructor opens it again.
    std::promise<void> gate;
    // Taken from gate, so it has to be declared after it. It keeps following the first promise
    // even when gate is replaced.
    std::shared_future<void> opened = gate.get_future().share();

    int count(const std::string& route) {
        std::lock_guard g(lock);
        // A route nobody asked for answers 0, as operator[] adds it with that value.
        return hits[route];
    }

    void serve(const std::string& target, int fd, const std::atomic<bool>& stopping) {
        std::string route = target.substr(0, target.find('?'));
        {
            // Recorded before anything is sent, so a test can wait for a request to arrive while
            // its answer is held back.
            std::lock_guard g(lock);
            ++hits[route];
            targets.push_back(target);
        }
        auto send = [fd](const std::string& text) { StandInHttp::send_all(fd, text); };
        auto ok = [&](const std::string& body) { send(StandInHttp::answer(200, "OK", body)); };
        auto redirect = [&](const std::string& to) { send(StandInHttp::answer(302, "Found", "", "Location: " + to + "\r\n")); };
        if (route == "/clip.mp4" || route == "/s/k/clip.mp4" || route == "/uc") {
            ok(kMp4);
        } else if (route == "/movie") {
            ok(kMov);
        } else if (route.rfind("/hop/", 0) == 0) {
            // /hop/3 leads to /hop/2, /hop/1, /hop/0 and then /movie, four redirects in all.
            int n = std::stoi(route.substr(5));
            redirect(n == 0 ? "/movie" : "/hop/" + std::to_string(n - 1));
        } else if (route == "/to-private") {
            redirect("https://private.test/clip.mp4");
        } else if (route == "/picture.mp4") {
            ok(kJpeg);
        } else if (route == "/mystery.wav") {
            ok("no known signature here");
        } else if (route == "/page") {
            ok(kHtml);
        } else if (route == "/huge.mp4") {
            // Only the header is sent, so the refusal has to come from the announced length,
            // before any content.
            send("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\nConnection: close\r\n\r\n");
        } else if (route == "/stall.mp4") {
            // 300,512 bytes arrive out of 10,000,000, enough for progress to be reported while the
            // transfer can't finish.
            send("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\nConnection: close\r\n\r\n" + kMp4 +
                 std::string(300000, 'x'));
            // Holds the connection for up to 20 s (400 times 50 ms), in short sleeps so that a
            // stopping server is noticed soon.
            for (int i = 0; i < 400 && !stopping; ++i) std::this_thread::sleep_for(50ms);
        } else if (route == "/gate.mp4") {
            // There is no time limit here: either the gate opens or the server stops.
            while (!stopping && opened.wait_for(50ms) != std::future_status::ready) {
            }
            ok(kMp4);
        } else {
            send(StandInHttp::answer(404, "Not Found", "no"));
        }
    }
};

struct World {
    test_support::TempFolder root;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    Site site;
    StandInHttp server{[this](const std::string& path, int fd, const std::atomic<bool>& stopping) {
        site.serve(path, fd, stopping);
    }};
    std::mutex lock;
    std::condition_variable event;
    std::vector<json> progress;
    Services services;
    CommandTable table = build_command_table();
    Runtime runtime{2, 1, 4};

    World() {
        for (const char* d : {"/cache", "/data", "/projects"}) fs::create_directories(root.path() + d);
        state->cache_dir = root / "cache";
        state->data_dir = root / "data";
        state->projects_dir = root / "projects";
        services.managed.state = state;
        services.runtime = &runtime;
        // Called from the threads that run jobs, hence the lock. Events other than transfer
        // progress are dropped.
        services.emit = [this](std::string_view name, nlohmann::ordered_json payload) {
            if (name != "transfer-progress") return;
            std::lock_guard g(lock);
            progress.push_back(json::parse(payload.dump()));
            event.notify_all();
        };
        set_net_test_seam(NetTestSeam{
            .loopback_hosts = {{"files.test", server.port()},
                               {"www.dropbox.com", server.port()},
                               {"drive.google.com", server.port()},
                               {"www.youtube.com", server.port()}},
            .resolve = {"private.test:443:10.0.0.1"},
        });
    }
    ~World() {
        // Opened first, so that a transfer still held at the gate can end when the runtime stops.
        // This throws if gate was already fulfilled and not replaced.
        site.gate.set_value();
        runtime.stop();
        // Cleared after the runtime has stopped, so that no job still running finds the real
        // network.
        set_net_test_seam({});
    }

    std::string folder() const { return state->data_dir + "/media/links"; }

    std::future<Answer> start(const std::string& command, json args) {
        // Shared because the answer may come after this method has returned, and because a lambda
        // holding the promise itself could not be copied.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = std::move(args), .headers = {}, .repeated_keys = {},
                       .window = {}, .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        // Says that the command was taken, not that it succeeded. Its result arrives through the
        // future.
        EXPECT_TRUE(dispatch(table, services, std::move(inv)));
        return future;
    }
    // Turns each kind of answer into JSON, so that tests can compare a path, a value or an error
    // in the same way. A command that hangs gives the text "timed out" after 60 s instead of
    // blocking the run.
    static json answer(std::future<Answer>& future) {
        if (future.wait_for(60s) != std::future_status::ready) return "timed out";
        Answer a = future.get();
        if (auto* j = std::get_if<JsonAnswer>(&a)) return json::parse(j->value.dump());
        if (auto* e = std::get_if<AppError>(&a)) return json::parse(error_to_json(*e).dump());
        if (auto* t = std::get_if<TextAnswer>(&a)) return t->text;
        return nullptr;
    }
    json download(const std::string& id, const std::string& url) {
        auto future = start("link_download", {{"transferId", id}, {"url", url}});
        return answer(future);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        // The folder may not exist before the first transfer. The error code makes that an empty
        // list instead of an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder(), ec)) out.push_back(entry.path().filename().string());
        // Directory order is not fixed, and tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Jobs are listed under "download:" and the transfer's id, the same id that cancel_job takes.
    bool registered(const std::string& id) {
        std::lock_guard g(state->jobs.lock);
        return state->jobs.jobs.count(id) > 0;
    }
    // Waits up to 20 s for the first progress event of this transfer, and looks through past
    // events first, so one that came early is not missed.
    bool progress_seen(const std::string& id) {
        std::unique_lock g(lock);
        return event.wait_for(g, 20s, [&] {
            for (const auto& p : progress)
                if (p["id"] == id) return true;
            return false;
        });
    }
    int progress_count(const std::string& id) {
        std::lock_guard g(lock);
        return static_cast<int>(std::count_if(progress.begin(), progress.end(), [&](const json& p) { return p["id"] == id; }));
    }
};

json error(const std::string& code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// Compared word for word with the command's answer, as the next text is, so a change of wording
// has to be made in both places.
const std::string kRefused =
    "Mirvane can't take video or sound from YouTube, Instagram, X, Facebook or TikTok pages: their terms don't allow "
    "downloading, and the sound usually belongs to someone else. Use a direct link to a file you have the rights to, "
    "or the free music library.";
const std::string kNotMedia =
    "That link doesn't lead to a video, sound or picture file. If it is a web page, use the file's own link.";

TEST(LinkDownload, FetchesTypesAndRefusesAsThePageExpects) {
    World w;
    // The rows show how the type is chosen. The first bytes win over the name, so picture.mp4 is
    // saved as jpg, and /movie gets mov without having an extension. When the bytes say nothing,
    // as for mystery.wav, the link's own extension is used.
    struct Case {
        std::string url;
        std::string extension;  // of the saved file; empty when refused
        std::string body;       // what the saved file holds
        json refusal;
    } cases[] = {
        {"https://files.test/clip.mp4", "mp4", kMp4, nullptr},
        {"https://files.test/hop/3", "mov", kMov, nullptr},
        {"https://files.test/picture.mp4", "jpg", kJpeg, nullptr},
        {"https://files.test/mystery.wav", "wav", "no known signature here", nullptr},
        {"https://www.dropbox.com/s/k/clip.mp4?dl=0", "mp4", kMp4, nullptr},
        {"https://drive.google.com/file/d/Id_1/view", "mp4", kMp4, nullptr},
        {"https://files.test/to-private", "", "", error("invalid", "That link isn't allowed.")},
        {"https://www.youtube.com/watch?v=abc", "", "", error("invalid", kRefused)},
        {"https://files.test/page", "", "", error("invalid", kNotMedia)},
        {"https://files.test/huge.mp4", "", "", error("too_big", "Big files stay on this computer.")},
        {"https://files.test/missing.mp4", "", "", error("invalid", "The download didn't start (404).")},
        {"http://files.test/clip.mp4", "", "", error("invalid", "That link isn't allowed.")},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Files of earlier rows are still in the folder, so a refusal is checked against this list
        // and not against an empty one.
        auto before = w.files();
        json got = w.download("t" + std::to_string(++n), c.url);
        if (c.extension.empty()) {
            EXPECT_EQ(got, c.refusal) << c.url;
            EXPECT_EQ(w.files(), before) << c.url << ": a refused link leaves nothing behind";
            continue;
        }
        ASSERT_TRUE(got.is_string()) << c.url << ": " << got;
        std::string path = got;
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(w.folder())) << c.url;
        EXPECT_EQ(fs::path(path).extension(), "." + c.extension) << c.url;
        // The file has a 24-character name of its own; the one in the link is not used.
        EXPECT_EQ(fs::path(path).stem().string().size(), 24u) << c.url;
        EXPECT_EQ(test_support::read_text(path), c.body) << c.url;
        EXPECT_TRUE(w.state->scope.read_set.count(path)) << c.url << ": the page may read the file";
        EXPECT_FALSE(w.registered("download:t" + std::to_string(n))) << c.url << ": the job is finished";
    }
    // No file may be left under a temporary name, neither from the refused links nor from the
    // finished ones.
    for (const auto& name : w.files())
        EXPECT_TRUE(name.find(".bin") == std::string::npos && name.find(".mirvane-part") == std::string::npos) << name;
    EXPECT_EQ(w.site.count("/watch"), 0) << "a video page is refused before anything is sent";
    // Three rows lead to a /clip.mp4 on this route, but only the first may arrive: the redirect to
    // private.test and the plain http link are both stopped.
    EXPECT_EQ(w.site.count("/clip.mp4"), 1) << "the private address is refused before connecting";
    // Taken after the calls to count, which lock the same mutex and would otherwise block for
    // good.
    std::lock_guard g(w.site.lock);
    // The recorded targets keep their query, so they show the rewriting: dl=0 was asked for and
    // dl=1 sent. The viewer address of Id_1 likewise became a download address.
    EXPECT_NE(std::find(w.site.targets.begin(), w.site.targets.end(), "/s/k/clip.mp4?dl=1"), w.site.targets.end());
    EXPECT_NE(std::find(w.site.targets.begin(), w.site.targets.end(), "/uc?export=download&id=Id_1"), w.site.targets.end());
}

TEST(LinkDownload, TheSameLinkAgainAnswersTheSameFileWithoutATransfer) {
    World w;
    json first = w.download("a", "https://files.test/clip.mp4");
    ASSERT_TRUE(first.is_string()) << first;
    // Makes the later zero for "b" mean something: a real transfer of this file does report
    // progress.
    EXPECT_GT(w.progress_count("a"), 0);
    // Space and line break around the link are ignored, so this counts as the same link.
    json again = w.download("b", " https://files.test/clip.mp4\n");
    EXPECT_EQ(again, first);
    EXPECT_EQ(w.site.count("/clip.mp4"), 1);
    EXPECT_EQ(w.progress_count("b"), 0);
    EXPECT_FALSE(w.registered("download:b"));
    // A share link asked in its other form is the same final link, so the same file.
    json shared = w.download("c", "https://www.dropbox.com/s/k/clip.mp4?dl=0");
    json shared_again = w.download("d", "https://www.dropbox.com/s/k/clip.mp4?dl=1");
    EXPECT_EQ(shared_again, shared);
    // dl=0 and dl=1 both end as the dl=1 address. One request shows that the saved file is found
    // by the final link, not by the text that was typed.
    EXPECT_EQ(w.site.count("/s/k/clip.mp4"), 1);
}

TEST(LinkDownload, CancelEndsTheTransferAndLeavesNoFile) {
    World w;
    auto running = w.start("link_download", {{"transferId", "c1"}, {"url", "https://files.test/stall.mp4"}});
    // Cancelling before this point might end the job before it had written anything, and the check
    // for left-over files would prove little.
    ASSERT_TRUE(w.progress_seen("c1"));
    auto cancel = w.start("cancel_job", {{"id", "download:c1"}});
    EXPECT_EQ(World::answer(cancel), true);
    EXPECT_EQ(World::answer(running), error("cancelled", "Cancelled."));
    // The folder must be quite empty, with no partly written file either.
    EXPECT_EQ(w.files(), std::vector<std::string>{});
    EXPECT_FALSE(w.registered("download:c1"));
}

TEST(LinkDownload, RequestsForOneLinkAtOnceShareOneTransfer) {
    World w;
    const std::string url = "https://files.test/gate.mp4";
    auto first = w.start("link_download", {{"transferId", "g1"}, {"url", url}});
    // Makes sure that g1 is the one that transfers. Without this wait, g2 or g3 could get there
    // first.
    ASSERT_TRUE(test_support::wait_until([&] { return w.site.count("/gate.mp4") > 0; }, "the first transfer's request"));
    auto second = w.start("link_download", {{"transferId", "g2"}, {"url", url}});
    auto third = w.start("link_download", {{"transferId", "g3"}, {"url", url}});
    // All three are under way (the first transfers, two wait) before the site answers.
    ASSERT_TRUE(test_support::wait_until(
        [&] { return w.registered("download:g1") && w.registered("download:g2") && w.registered("download:g3"); },
        "all three downloads registered"));
    // A waiting request can be cancelled on its own; the transfer goes on for the others.
    auto cancel = w.start("cancel_job", {{"id", "download:g3"}});
    EXPECT_EQ(World::answer(cancel), true);
    // The gate is still shut here, so g3 is answered without waiting for the transfer to end.
    EXPECT_EQ(World::answer(third), error("cancelled", "Cancelled."));
    w.site.gate.set_value();
    w.site.gate = {};  // the world's own opening at the end has nothing left to open
    json a = World::answer(first);
    json b = World::answer(second);
    ASSERT_TRUE(a.is_string()) << a;
    EXPECT_EQ(b, a);
    // The second request got its path from the first one's transfer and sent nothing itself.
    EXPECT_EQ(w.site.count("/gate.mp4"), 1);
    EXPECT_EQ(w.files().size(), 1u);
}

TEST(LinkDownload, AWaitingRequestTakesOverWhenTheTransferItWaitsOnIsCancelled) {
    World w;
    const std::string url = "https://files.test/gate.mp4";
    auto first = w.start("link_download", {{"transferId", "h1"}, {"url", url}});
    // h1 must own the transfer before h2 starts, or the cancel below would hit the waiting request
    // instead.
    ASSERT_TRUE(test_support::wait_until([&] { return w.site.count("/gate.mp4") > 0; }, "the first transfer's request"));
    auto second = w.start("link_download", {{"transferId", "h2"}, {"url", url}});
    ASSERT_TRUE(test_support::wait_until([&] { return w.registered("download:h2"); }, "the second download registered"));
    auto cancel = w.start("cancel_job", {{"id", "download:h1"}});
    EXPECT_EQ(World::answer(cancel), true);
    // The answer comes while the gate is still shut, so the cancel itself ended the transfer, not
    // the site's reply.
    EXPECT_EQ(World::answer(first), error("cancelled", "Cancelled."));
    w.site.gate.set_value();
    w.site.gate = {};
    json b = World::answer(second);
    ASSERT_TRUE(b.is_string()) << b;
    EXPECT_EQ(test_support::read_text(b), kMp4);
    // One request from h1, cut off by the cancel, and one from h2, which had to start the transfer
    // afresh.
    EXPECT_EQ(w.site.count("/gate.mp4"), 2);
}

}  // namespace
