/*
 * Drives a real control server over local sockets and compares its raw HTTP answers, the
 * control.json it publishes and the calls that reach the page. The fixture starts one server per
 * test against a World, then keeps the port and token that the request builders put into their
 * headers. Calls are refused until the control_set_enabled command is sent, so tests that need a
 * call to get through send it first. Such a call travels from the HTTP client to the page as a
 * message with an id, and the answer comes back through the control_reply command under the same
 * id.
 */
#include "control/server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "control_world.hpp"
#include "core/atomic.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::control;
using namespace control_tests;

namespace {

// The request builders read port, token and host at the moment they are called, so a test that
// starts a second server can aim them at it by assigning these members.
class ControlServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Three seconds keep the slow-client test short. Options that are not named here stay at
        // their defaults.
        auto started = control_server_start(world.runtime, world.app, world.state->data_dir, world.control,
                                            ControlServerOptions{.read_timeout = std::chrono::seconds(3)});
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a port
        // that was never set, and value() is not read from a failed start.
        ASSERT_TRUE(started.ok()) << started.error().text;
        port = started.value();
        // The token has to be fetched after the start, because each start makes a new one.
        token = control_token(*world.control);
        host = "127.0.0.1:" + std::to_string(port);
    }
    // The caller's headers must bring their own line ends; the extra CRLF added here is the blank
    // line that closes the head. No Content-Length is added, so a request with a body needs one
    // among its headers.
    std::string request(const std::string& method, const std::string& path, const std::string& headers,
                        const std::string& body = "") {
        return method + " " + path + " HTTP/1.1\r\n" + headers + "\r\n" + body;
    }
    // Host and token as an assistant sends them, then `extra` headers.
    std::string good_headers(const std::string& extra = "") {
        return "Host: " + host + "\r\nAuthorization: Bearer " + token + "\r\n" + extra;
    }
    std::string status_request(const std::string& extra = "") { return request("GET", "/v1/status", good_headers(extra)); }
    // The length is taken from the body itself, so these requests are always complete. Tests of
    // wrong or missing lengths go through request() and write the header by hand.
    std::string call_request(const std::string& body) {
        return request("POST", "/v1/call", good_headers("Content-Length: " + std::to_string(body.size()) + "\r\n"), body);
    }

    World world;
    std::uint16_t port = 0;
    std::string token, host;
};

TEST_F(ControlServer, PublishesPortTokenPidAndVersionInAnOwnerOnlyFile) {
    const std::string path = world.state->data_dir + "/control.json";
    // The whole text is compared, so the order of the keys and the lack of blanks between them are
    // checked along with the values.
    EXPECT_EQ(test_support::read_text(path), "{\"pid\":" + std::to_string(::getpid()) + ",\"port\":" + std::to_string(port) +
                                                 ",\"token\":\"" + token + "\",\"version\":\"1.4.0\"}");
    // regex_match has to cover the whole token, so exactly 64 lowercase hex digits pass, not
    // merely a text that contains them.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type but keeps set-uid, set-gid and sticky along with the
    // permission bits, so the file must be readable and writable by its owner and carry no other
    // mode bit.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only the file itself is left behind: no temporary sibling.
    std::size_t entries = 0;
    // Only the count matters; the cast to void marks the loop variable as used. A temporary file
    // left by the write would raise the count to 2.
    for (const auto& entry : std::filesystem::directory_iterator(world.state->data_dir)) ++entries, (void)entry;
    EXPECT_EQ(entries, 1u);
}

TEST_F(ControlServer, ANewStartReplacesTheFileAndTheToken) {
    const std::string path = world.state->data_dir + "/control.json";
    ::chmod(path.c_str(), 0644);
    auto again = control_server_start(world.runtime, world.app, world.state->data_dir, world.control);
    ASSERT_TRUE(again.ok());
    // Both starts were given the same control object, so it now yields the token of the second
    // one.
    std::string second = control_token(*world.control);
    EXPECT_NE(second, token);
    EXPECT_NE(test_support::read_text(path).find(second), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The first start had already left the file at 0600, so the test loosened it to 0644 before
    // the second start. A rewrite that kept the old file's mode would show up here.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ControlServer, AnswersStatusWithTheExactHead) {
    auto r = http_exchange(port, status_request());
    const std::string body = "{\"ok\":true,\"result\":{\"enabled\":false,\"version\":\"1.4.0\"}}";
    // Comparing the raw answer fixes the order and spelling of the headers as well as the body.
    // The length is computed from the expected body, so the two cannot drift apart when the text
    // changes.
    EXPECT_EQ(r.raw, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    // The running server sees the switch at once; no new start is needed for status to report it.
    world.command("control_set_enabled", {{"on", true}});
    EXPECT_EQ(http_exchange(port, status_request()).body, "{\"ok\":true,\"result\":{\"enabled\":true,\"version\":\"1.4.0\"}}");
}

TEST_F(ControlServer, RefusesByStatusAndSentence) {
    // With access on, no call in the table can be turned away with 403, so the status of each row
    // comes from the fault it names.
    world.command("control_set_enabled", {{"on", true}});
    std::string wrong = token;
    // Swaps one character for another hex digit, so the wrong token keeps the right length and
    // alphabet. An 'a' becomes 'b' and anything else becomes 'a', which guarantees a difference.
    wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
    const std::string not_allowed = "{\"error\":\"Not allowed.\",\"ok\":false}";
    const std::string not_found = "{\"error\":\"Not found.\",\"ok\":false}";
    const std::string not_json = "{\"error\":\"The request is not JSON.\",\"ok\":false}";
    // An empty body means that the answer's body is not compared; the rows that expect 200 use
    // this and check the status alone.
    struct Case { std::string name; std::string request; std::string status; std::string body; };
    const Case cases[] = {
        {"wrong token", request("GET", "/v1/status", "Host: " + host + "\r\nAuthorization: Bearer " + wrong + "\r\n"),
         "401 Unauthorized", not_allowed},
        {"no token", request("GET", "/v1/status", "Host: " + host + "\r\n"), "401 Unauthorized", not_allowed},
        {"token cut short", request("GET", "/v1/status", "Host: " + host + "\r\nAuthorization: Bearer " + token.substr(1) + "\r\n"),
         "401 Unauthorized", not_allowed},
        {"lowercase scheme", request("GET", "/v1/status", "Host: " + host + "\r\nAuthorization: bearer " + token + "\r\n"),
         "401 Unauthorized", not_allowed},
        {"header name in any case", request("GET", "/v1/status", "hOsT: " + host + "\r\nAUTHORIZATION: Bearer " + token + "\r\n"),
         "200 OK", ""},
        {"any origin", status_request("Origin: null\r\n"), "401 Unauthorized", not_allowed},
        {"web page origin", request("POST", "/v1/call", good_headers("Origin: https://evil.example\r\nContent-Length: 2\r\n"), "{}"),
         "401 Unauthorized", not_allowed},
        {"rebinding host", request("GET", "/v1/status", "Host: evil.example:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token + "\r\n"),
         "401 Unauthorized", not_allowed},
        {"other port", request("GET", "/v1/status", "Host: 127.0.0.1:1\r\nAuthorization: Bearer " + token + "\r\n"),
         "401 Unauthorized", not_allowed},
        {"no host", request("GET", "/v1/status", "Authorization: Bearer " + token + "\r\n"), "401 Unauthorized", not_allowed},
        {"localhost", request("GET", "/v1/status", "Host: LocalHost:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token + "\r\n"),
         "200 OK", ""},
        {"unknown path", request("GET", "/v1/other", good_headers()), "404 Not Found", not_found},
        {"query string", request("GET", "/v1/status?x=1", good_headers()), "404 Not Found", not_found},
        {"lowercase method", request("get", "/v1/status", good_headers()), "404 Not Found", not_found},
        {"status by POST", request("POST", "/v1/status", good_headers()), "404 Not Found", not_found},
        {"call by GET", request("GET", "/v1/call", good_headers()), "404 Not Found", not_found},
        {"empty request", "", "401 Unauthorized", not_allowed},
        {"body not JSON", call_request("{method"), "400 Bad Request", not_json},
        {"trailing text", call_request("{} x"), "400 Bad Request", not_json},
        {"length of letters", request("POST", "/v1/call", good_headers("Content-Length: abc\r\n"), "{}"), "400 Bad Request", not_json},
        {"negative length", request("POST", "/v1/call", good_headers("Content-Length: -2\r\n"), "{}"), "400 Bad Request", not_json},
        {"body larger than 2 MiB", request("POST", "/v1/call", good_headers("Content-Length: 2097153\r\n")), "413 Payload Too Large",
         "{\"error\":\"Too large.\",\"ok\":false}"},
    };
    for (const auto& c : cases) {
        auto r = http_exchange(port, c.request);
        EXPECT_EQ(r.status(), c.status) << c.name;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        // The CRLF in front ties the match to the start of a header line. Accepted and refused
        // requests alike must announce the close.
        EXPECT_NE(r.head.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
    }
    // The count covers the whole table. The rows that succeed ask only for status, so they add no
    // call either.
    EXPECT_EQ(world.calls_sent(), 0u) << "no refused request reached the page";
}

TEST_F(ControlServer, CallsNeedAIAccessButStatusDoesNot) {
    // No command has turned access on, so it is still off. The token is good, which is why the
    // answer is 403 with a hint and not 401.
    auto call = http_exchange(port, call_request("{\"method\":\"app.status\"}"));
    EXPECT_EQ(call.status(), "403 Forbidden");
    EXPECT_EQ(call.body, "{\"error\":\"Turn on Settings > Connections > Let AI assistants use Mirvane.\",\"ok\":false}");
    // Status stays open in this state so that a client can learn from enabled being false why its
    // calls are refused.
    auto status = http_exchange(port, status_request());
    EXPECT_EQ(status.status(), "200 OK");
    EXPECT_EQ(status.body_json()["result"]["enabled"], false);
}

TEST_F(ControlServer, ABodyOfExactlyTwoMebibytesIsReadAndServed) {
    // 2097152 is 2 * 1024 * 1024, the largest length accepted; one byte more gets 413 in the
    // refusal table.
    std::string body(2097152, ' ');
    // A GET for status carries the body here, so its content need not be JSON. The server still
    // reads the declared length before it answers, as the shortened body below shows by getting no
    // answer.
    auto r = http_exchange(port, request("GET", "/v1/status", good_headers("Content-Length: 2097152\r\n"), body));
    EXPECT_EQ(r.status(), "200 OK");
    // One byte short of the length: the stream ends first and nothing is answered.
    body.pop_back();
    EXPECT_EQ(http_exchange(port, request("GET", "/v1/status", good_headers("Content-Length: 2097152\r\n"), body)).raw, "");
}

TEST_F(ControlServer, HeaderLinesPastSixteenKibibytesAreNotRead) {
    // Each padding line has 109 bytes: 7 for the name, colon and blank, 100 letters and 2 for the
    // line end. The loop stops after 156 lines at 17004 bytes, past the 16384 of the limit.
    std::string padding;
    while (padding.size() < 17000) padding += "X-Pad: " + std::string(100, 'p') + "\r\n";
    // The token comes after the limit: never seen.
    EXPECT_EQ(http_exchange(port, request("GET", "/v1/status", "Host: " + host + "\r\n" + padding +
                                                                   "Authorization: Bearer " + token + "\r\n")).status(),
              "401 Unauthorized");
    // The token before the limit: the request is served with the headers read so far.
    EXPECT_EQ(http_exchange(port, request("GET", "/v1/status", good_headers(padding))).status(), "200 OK");
    // One endless header line is not held in memory: the head stops at the limit all the same.
    EXPECT_EQ(http_exchange(port, request("GET", "/v1/status", good_headers("X-Long: " + std::string(1 << 20, 'x')))).status(),
              "200 OK");
}

TEST_F(ControlServer, BrokenRequestsAreClosedWithoutAnAnswer) {
    struct Case { std::string name; std::string request; };
    // The byte FF never occurs in UTF-8, and C3 opens a two-byte character that 28, an opening
    // bracket, cannot finish. The 20000 letters pass the 16 KiB limit before the request line has
    // ended. The last row promises 10 body bytes and sends 2.
    const Case cases[] = {
        {"request line not UTF-8", "GET /v1/\xFF HTTP/1.1\r\n" + good_headers() + "\r\n"},
        {"header line not UTF-8", request("GET", "/v1/status", good_headers("X-Name: \xC3\x28\r\n"))},
        {"request line longer than a head", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"},
        {"body cut short", request("POST", "/v1/call", good_headers("Content-Length: 10\r\n"), "{}")},
    };
    // An empty raw answer means that not even a status line came back, unlike the refusals above,
    // which are answered with 4xx.
    for (const auto& c : cases) EXPECT_EQ(http_exchange(port, c.request).raw, "") << c.name;
}

TEST_F(ControlServer, ASlowClientIsClosedAfterTheReadTimeOut) {
    // The test works on a socket of its own because the request has to stop half-way while the
    // connection stays open.
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{30, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The blank line that ends the head is missing, so the server has to keep waiting for more
    // until its read time-out passes.
    asio::write(s, asio::buffer(std::string("GET /v1/status HTTP/1.1\r\nHost: ") + host + "\r\n"));
    char c;
    std::error_code ec;
    std::size_t n = s.read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(n, 0u);
    // An orderly end with no byte before it shows that a client that is too slow gets no HTTP
    // answer at all.
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    // The server still serves others.
    EXPECT_EQ(http_exchange(port, status_request()).status(), "200 OK");
}

TEST_F(ControlServer, IdleConnectionsAtTheCapMakeWayOldestFirst) {
    // A server of its own whose read time-out cannot close the idle connections during the test.
    auto started = control_server_start(world.runtime, world.app, world.state->data_dir, world.control,
                                        ControlServerOptions{.read_timeout = std::chrono::minutes(10)});
    ASSERT_TRUE(started.ok()) << started.error().text;
    // The request builders work from these members, so reassigning them sends the requests below
    // to the new server with its own token.
    port = started.value();
    token = control_token(*world.control);
    host = "127.0.0.1:" + std::to_string(port);

    // As many connections as may be sending at once, each stopped half-way through its head. The
    // server takes them in the order they connected.
    const std::size_t cap = ControlServerOptions{}.max_reading;
    asio::io_context io;
    // The index is the order of connecting, which the checks below use to say which connection is
    // the oldest.
    std::vector<std::unique_ptr<tcp::socket>> idle;
    auto open_idle = [&] {
        auto s = std::make_unique<tcp::socket>(io);
        s->connect({asio::ip::make_address("127.0.0.1"), port});
        timeval limit{30, 0};
        ::setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The request line alone leaves the head unfinished, so the connection goes on counting as
        // one that is still sending.
        asio::write(*s, asio::buffer(std::string("GET /v1/status HTTP/1.1\r\n")));
        idle.push_back(std::move(s));
    };
    // Waits until the connection yields data or an end, so it should be asked only about
    // connections expected to be closed. A reset counts too, because closing a socket that still
    // holds unread input can reach the peer as a reset.
    auto closed_unanswered = [&](std::size_t i) {
        char c;
        std::error_code ec;
        std::size_t n = idle[i]->read_some(asio::buffer(&c, 1), ec);
        return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
    };
    // This fills the server exactly to its cap, so the next connection is the first one too many.
    for (std::size_t i = 0; i < cap; ++i) open_idle();

    // An assistant is still served, and the oldest idle connection made way for it.
    EXPECT_EQ(http_exchange(port, status_request()).status(), "200 OK");
    // The exchange above was connection number cap + 1, so index 0 had to go. Once it is over, cap
    // - 1 idle connections remain; open_idle makes it cap again, and the next exchange pushes out
    // index 1.
    EXPECT_TRUE(closed_unanswered(0));
    // Back at the cap, the next assistant closes the next oldest.
    open_idle();
    EXPECT_EQ(http_exchange(port, status_request()).status(), "200 OK");
    EXPECT_TRUE(closed_unanswered(1));

    // The others were left alone: the next one finishes its request and is answered.
    asio::write(*idle[2], asio::buffer(good_headers() + "\r\n"));
    // Closes only the sending direction; the answer can still be read.
    idle[2]->shutdown(tcp::socket::shutdown_send);
    // The loop below gathers the pieces until a read reports an error, which is also how the
    // server's close arrives. That last read adds 0 bytes.
    std::string answer;
    char buf[4096];
    std::error_code ec;
    while (!ec) answer.append(buf, idle[2]->read_some(asio::buffer(buf), ec));
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
}

TEST_F(ControlServer, OnlyTheFirstOfTwoRequestsOnOneConnectionIsServed) {
    // With access off, a second request would be refused anyway, and the zero count at the end
    // would prove nothing.
    world.command("control_set_enabled", {{"on", true}});
    // The second would be a call: it must never reach the page.
    std::string both = status_request() + call_request("{\"method\":\"app.status\"}");
    auto r = http_exchange(port, both, false);
    EXPECT_EQ(r.status(), "200 OK");
    EXPECT_EQ(r.body, "{\"ok\":true,\"result\":{\"enabled\":true,\"version\":\"1.4.0\"}}");
    // The first answer's status line sits at index 0, so a match from index 1 on would be a second
    // answer.
    EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos);
    EXPECT_EQ(world.calls_sent(), 0u);
}

TEST_F(ControlServer, ACallIsAnsweredByThePageThroughTheReplyCommand) {
    world.command("control_set_enabled", {{"on", true}});
    // The exchange blocks until the page replies, so it runs on another thread while this one
    // plays the page.
    auto reply = std::async(std::launch::async, [&] {
        return http_exchange(port, call_request("{\"method\":\"timeline.add\",\"params\":{\"assetId\":\"a1\"},\"id\":\"x\"}"));
    });
    json sent = world.call_sent(0);
    // Stops here if no call came through, because the lookups below need an object.
    ASSERT_TRUE(sent.is_object());
    // The id is made by the server; the "x" that the client put into its request is not passed on.
    EXPECT_TRUE(std::regex_match(sent["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(sent["method"], "timeline.add");
    // The extra brackets keep the preprocessor from taking the comma inside the braces for one
    // between macro arguments.
    EXPECT_EQ(sent["params"], (json{{"assetId", "a1"}}));
    EXPECT_EQ(world.pending(), 1u);
    json answer = {{"ok", true}, {"result", {{"clips", json::array({"c1"})}}}};
    // The id copied from the message is what ties this answer to the waiting HTTP request. The
    // command itself returns null.
    EXPECT_EQ(world.command("control_reply", {{"id", sent["id"]}, {"answer", answer}}), nullptr);
    // get() waits for the exchange to finish, so pending is checked only after the answer has been
    // delivered.
    auto r = reply.get();
    EXPECT_EQ(r.status(), "200 OK");
    EXPECT_EQ(r.body_json(), answer);
    EXPECT_EQ(world.pending(), 0u);
}

TEST_F(ControlServer, ACallThePageNeverAnswersTimesOut) {
    // Has to be set before the call is made; it cuts the wait to a fifth of a second.
    world.control->answer_timeout = std::chrono::milliseconds(200);
    world.command("control_set_enabled", {{"on", true}});
    auto r = http_exchange(port, call_request("{\"method\":\"project.save\"}"));
    // The time-out is told in the body with ok false, while the HTTP status remains 200.
    EXPECT_EQ(r.status(), "200 OK");
    EXPECT_EQ(r.body, "{\"error\":\"Mirvane did not answer in time.\",\"ok\":false}");
    EXPECT_EQ(world.pending(), 0u);
    // The page's late answer finds nobody waiting and changes nothing.
    json sent = world.call_sent(0);
    EXPECT_EQ(world.command("control_reply", {{"id", sent["id"]}, {"answer", {{"ok", true}, {"result", nullptr}}}}), nullptr);
    EXPECT_EQ(world.pending(), 0u);
}

// The tests of this suite make their own World, because the fixture would already have started a
// server before they could prepare the folder.
TEST(ControlServerStart, AFolderThatCannotBeWrittenLeavesNoServer) {
    World world;
    test_support::write_text(world.root / "file", "in the way");
    // root/file is a regular file, so no folder can be made below it, whatever rights the test
    // runs with.
    auto started = control_server_start(world.runtime, world.app, world.root / "file/data", world.control);
    ASSERT_FALSE(started.ok());
    EXPECT_FALSE(started.error().text.empty());
}

TEST(ControlServerStart, AStartRemovesWhatAKilledWriteOfTheFileLeft) {
    World world;
    const std::string path = world.state->data_dir + "/control.json";
    const std::string left = temporary_sibling(path);
    // The text breaks off in mid-object, as a write stopped part-way would leave it.
    test_support::write_text(left, "{\"pid\":");
    auto started = control_server_start(world.runtime, world.app, world.state->data_dir, world.control);
    ASSERT_TRUE(started.ok()) << started.error().text;
    EXPECT_FALSE(std::filesystem::exists(left));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ControlTokens, CompareWholeTextsOnly) {
    struct Case { std::string presented, expected; bool equal; };
    // The rows with "ab" and "abcd" rule out a comparison over the shorter length only. The text
    // with a NUL needs its explicit length of 3, since the literal alone would end at "a"; it
    // rules out a comparison that stops at the NUL.
    const Case cases[] = {
        {"abc", "abc", true}, {"abd", "abc", false}, {"ab", "abc", false}, {"abcd", "abc", false},
        {"", "", true},       {"", "abc", false},    {std::string("a\0c", 3), "abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(control_tokens_equal(c.presented, c.expected), c.equal) << c.presented;
}

}  // namespace
