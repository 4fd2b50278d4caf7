// Fontsource fonts through a stand-in file server on 127.0.0.1: the accepted addresses, the
// catalogue, a file fetched once and answered from the folder afterwards, and every way a
// download can fail without leaving a file behind.
#include <filesystem>

#include <gtest/gtest.h>

#include "fonts/fontsource.hpp"
#include "fonts/harness.hpp"
#include "net/net.hpp"
#include "support/stand_in_http.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::fonts;
using font_tests::error_json;
using font_tests::fixture_bytes;
using font_tests::json;
using test_support::StandInHttp;
namespace fs = std::filesystem;

// Checks which addresses count as Fontsource files, then fetches such files through the command
// table from a local HTTP server. Served sends connections for the two real host names to that
// server's port, so the tests use the same addresses as the page would. The path asked for selects
// the reply: a whole font, an error status, a cut body or one that is too large. A fetch answers
// the local path of the saved file, and the request counters show whether the network was used at
// all.
const std::string kBase(kFontsourceFilesBase);

// The rows come in near pairs around each rule. The part after fonts/ may have 120 characters but
// not 121, may not start with a dot and may not contain two dots in a row. The extension must be
// lower-case woff2, woff or ttf, and a query, a fragment, a percent escape or a further folder
// spoils the address.
TEST(FontsourceAddress, AcceptsOnlyAFontFileOfTheFileServer) {
    struct Case {
        std::string url;
        bool accepted;
    } cases[] = {
        {kBase + "fonts/roboto@5.0.8/latin-400-normal.woff2", true},
        {kBase + "fonts/roboto@latest/latin-700-italic.woff", true},
        {kBase + "fonts/inter_tight@5/Inter-Tight.ttf", true},
        {kBase + "fonts/.roboto@5/latin-400-normal.woff2", false},
        {kBase + "fonts/roboto@5/.latin.woff2", false},
        {kBase + "fonts/roboto@5/latin-400-normal.otf", false},
        {kBase + "fonts/roboto@5/latin-400-normal.WOFF2", false},
        {kBase + "fonts/roboto@5/latin-400-normal.woff2?x=1", false},
        {kBase + "fonts/roboto@5/latin-400-normal.woff2#top", false},
        {kBase + "fonts/roboto@5/sub/latin-400-normal.woff2", false},
        {kBase + "fonts/roboto@5/", false},
        {kBase + "fonts/../latin-400-normal.woff2", false},
        {kBase + "fonts/roboto..5/latin.woff2", false},
        {kBase + "fonts/roboto%2F5/latin.woff2", false},
        {kBase + "fonts/" + std::string(121, 'a') + "/latin.woff2", false},
        {kBase + "fonts/" + std::string(120, 'a') + "/latin.woff2", true},
        {kBase + "files/roboto@5/latin-400-normal.woff2", false},
        {"https://evil.example/fontsource/fonts/roboto@5/latin-400-normal.woff2", false},
        {"http://cdn.jsdelivr.net/fontsource/fonts/roboto@5/latin-400-normal.woff2", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_fontsource_url(c.url);
        EXPECT_EQ(parsed.ok(), c.accepted) << c.url;
        // Only a refused address has an error to read, and the message is the same whichever rule
        // it broke.
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error(), AppError::invalid("That isn't a Fontsource font.")) << c.url;
        }
    }
}

// The order of the members matters. The font bytes and the counter are built before the server
// whose handler uses them, and destroyed after it. The World comes last, so its runtime is stopped
// while the server still exists.
struct Served {
    std::string woff2 = fixture_bytes("web.woff2");
    // Atomic because the handler adds to it off the test's thread, which is waiting for the answer
    // or reading the count.
    std::atomic<int> font_requests{0};
    StandInHttp server{[this](const std::string& path, int fd, const std::atomic<bool>&) { answer(path, fd); }};
    font_tests::World w;

    // Runs after the members are built, as the port is known only once the server exists.
    Served() {
        set_net_test_seam(NetTestSeam{
            .loopback_hosts = {{"cdn.jsdelivr.net", server.port()}, {"api.fontsource.org", server.port()}},
            .resolve = {}});
    }
    // The seam is global to the process; left in place, it would send a later test's requests to a
    // port nobody serves.
    ~Served() { set_net_test_seam({}); }

    void answer(const std::string& path, int fd) {
        auto send = [fd](const std::string& text) { StandInHttp::send_all(fd, text); };
        if (path == "/v1/fonts") {
            send(StandInHttp::answer(200, "OK", R"([{"id":"mirvane-test","family":"Mirvane Test","weights":[400]}])",
                                     "Content-Type: application/json\r\n"));
            return;
        }
        const std::string prefix = "/fontsource/fonts/";
        if (path.rfind(prefix, 0) != 0) return send(StandInHttp::answer(404, "Not Found", ""));
        std::string rest = path.substr(prefix.size());
        // Every file name under good@1 gets the same font, so each test can ask for a name of its
        // own.
        if (rest.rfind("good@1/", 0) == 0) {
            // Counted before the wait, so two overlapping downloads would both show in the count.
            ++font_requests;
            // A moment's wait lets a second request for the same file arrive while this one runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            send(StandInHttp::answer(200, "OK", woff2, "Content-Type: font/woff2\r\n"));
        } else if (rest == "gone@1/latin.woff2") {
            send(StandInHttp::answer(404, "Not Found", "missing"));
        } else if (rest == "down@1/latin.woff2") {
            send(StandInHttp::answer(503, "Unavailable", "<html>later</html>"));
        } else if (rest == "cut@1/latin.woff2") {
            // The header states the full size but half the bytes follow before the connection
            // closes, which is how a broken transfer looks.
            send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(woff2.size()) + "\r\nConnection: close\r\n\r\n" +
                 woff2.substr(0, woff2.size() / 2));
        } else if (rest == "page@1/latin.woff2") {
            send(StandInHttp::answer(200, "OK", "<html><body>Not here</body></html>", "Content-Type: text/html\r\n"));
        } else if (rest == "fake@1/latin.woff2") {
            // The first four bytes are those of a real WOFF2 file and the rest are zeros, so a
            // check of the signature alone would let it through.
            send(StandInHttp::answer(200, "OK", "wOF2" + std::string(300, '\0')));
        } else if (rest == "huge@1/latin.woff2") {
            // Only 65,536 of the stated 40,000,000 bytes are sent, so a too_big answer must come
            // from the header and not from counting the body.
            send("HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\nConnection: close\r\n\r\n" + std::string(65536, 'x'));
        } else if (rest == "endless@1/latin.woff2") {
            // No stated length: the limit is found while the body streams.
            send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            std::string chunk(1 << 20, 'x');
            // 32 chunks of 1 MiB make 33,554,432 bytes.
            for (int i = 0; i < 32; ++i) send(chunk);
        } else {
            send(StandInHttp::answer(404, "Not Found", ""));
        }
    }
    std::string url(const std::string& id, const std::string& file = "latin.woff2") {
        return kBase + "fonts/" + id + "/" + file;
    }
    // Where a fetched file must land: a folder for each package and version under the data folder.
    std::string local(const std::string& id, const std::string& file = "latin.woff2") {
        return w.data_dir + "/fonts/fontsource/" + id + "/" + file;
    }
    json fetch(const std::string& url) { return w.call("fontsource_fetch", {{"url", url}}); }
};

TEST(FontsourceFetch, ReadsTheCatalogueThroughTheJsonFetch) {
    Served s;
    // The catalogue has no command of its own; it goes through the general JSON fetch, which
    // answers the status and the parsed body.
    auto answer = s.w.call("http_get_json", {{"url", "https://api.fontsource.org/v1/fonts"}});
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["body"][0]["id"], "mirvane-test");
}

TEST(FontsourceFetch, DownloadsAFileOnceAndAnswersItFromTheFolderAfterwards) {
    Served s;
    EXPECT_EQ(s.fetch(s.url("good@1", "latin-400-normal.woff2")), s.local("good@1", "latin-400-normal.woff2"));
    EXPECT_EQ(test_support::read_text(s.local("good@1", "latin-400-normal.woff2")), s.woff2);
    EXPECT_EQ(s.fetch(s.url("good@1", "latin-400-normal.woff2")), s.local("good@1", "latin-400-normal.woff2"));
    // Still one after two fetches, so the second answer came from the saved file.
    EXPECT_EQ(s.font_requests.load(), 1);
    // Nothing in the index of imported fonts.
    EXPECT_EQ(s.w.call("fonts_imported"), json::array());
}

TEST(FontsourceFetch, SharesOneDownloadBetweenRequestsForTheSameFile) {
    Served s;
    // start returns at once with a future, where call would wait for the first answer and the two
    // requests would never overlap.
    auto first = s.w.start("fontsource_fetch", {{"url", s.url("good@1", "latin-700-normal.woff2")}});
    auto second = s.w.start("fontsource_fetch", {{"url", s.url("good@1", "latin-700-normal.woff2")}});
    // Pointers, because futures cannot be copied into the list.
    for (auto* answer : {&first, &second}) {
        // Without this limit, get would block forever on a command that never answers.
        ASSERT_EQ(answer->wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(answer->get(), s.local("good@1", "latin-700-normal.woff2"));
    }
    // One request has to serve both answers, even if the second command only begins once the file
    // is saved.
    EXPECT_EQ(s.font_requests.load(), 1);
}

TEST(FontsourceFetch, LeavesNoFileBehindWhenTheDownloadFails) {
    Served s;
    struct Case {
        std::string id;
        json answer;
    } cases[] = {
        {"gone@1", error_json("invalid", "The download didn't start (404).")},
        {"down@1", error_json("invalid", "The download didn't start (503).")},
        {"cut@1", error_json("invalid", "The download didn't finish.")},
        {"page@1", error_json("invalid", "That isn't a font file.")},
        {"fake@1", error_json("invalid", "That isn't a font file.")},
        {"huge@1", error_json("too_big", "Big files stay on this computer.")},
        {"endless@1", error_json("too_big", "Big files stay on this computer.")},
    };
    for (const auto& c : cases) {
        // All cases share one Served, and each id has its own folder, so one failure cannot hide
        // another's leftovers.
        EXPECT_EQ(s.fetch(s.url(c.id)), c.answer) << c.id;
        std::string folder = s.w.data_dir + "/fonts/fontsource/" + c.id;
        // The folder may or may not have been made before the failure. Asking for an empty folder,
        // rather than for the absence of latin.woff2, also catches a partial file under another
        // name. The existence check goes first because is_empty throws on a missing path.
        bool empty = !fs::exists(folder) || fs::is_empty(folder);
        EXPECT_TRUE(empty) << c.id << " left a file behind";
    }
}

TEST(FontsourceFetch, RefusesOtherAddressesBeforeAnyRequest) {
    Served s;
    // The right host and folder, but otf is not among the accepted extensions.
    EXPECT_EQ(s.fetch("https://cdn.jsdelivr.net/fontsource/fonts/good@1/latin.otf"),
              error_json("invalid", "That isn't a Fontsource font."));
    EXPECT_EQ(s.fetch("https://cdn.jsdelivr.net/npm/good@1/latin.woff2"),
              error_json("invalid", "That isn't a Fontsource font."));
    EXPECT_EQ(s.w.call("fontsource_fetch", json::object()), "command fontsource_fetch missing required key url");
    // The server counts requests for any path, so zero shows that the refusals came before the
    // network was touched.
    EXPECT_EQ(s.server.requests(), 0);
}

}  // namespace
