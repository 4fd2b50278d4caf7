// The service against payloads made to hurt it: JSON nested far deeper than any real request, and
// uploads that trickle in. Each must cost the sender a refusal, never the service its life or its
// workers.
#include <poll.h>

#include "service/assistant_steps.hpp"
#include "service/service_harness.hpp"

namespace service_test {
namespace {

int open_connection(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Connections {
    std::vector<int> fds;
    ~Connections() {
        for (int fd : fds) ::close(fd);
    }
};

// What arrives on `fd` up to the end of a head ("\r\n\r\n"), within `seconds`.
std::string read_head(int fd, int seconds) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c;
        if (::recv(fd, &c, 1, 0) != 1) break;
        got += c;
    }
    return got;
}

// True when the server has neither answered nor closed `fd` yet.
bool still_open(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

int discovery_status(const RunningService& svc) {
    auto c = svc.client();
    c.set_read_timeout(120);
    auto r = c.Get("/.well-known/openid-configuration");
    return r ? r->status : 0;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(HostilePayloads, JsonNestedTooDeeplyIsRefusedWithTheRoutesOwn400AndTheServiceLives) {
    RunningService svc({"--relay-hold-seconds", "1"});
    ASSERT_GT(svc.port(), 0);
    std::string user = signup(svc, "deep@example.com", "long enough")["access_token"];
    // The connector takes only the tokens an assistant got through the authorization server.
    std::string assistant = assistant_tokens(svc, "assistant@example.com")["access_token"];
    ASSERT_FALSE(assistant.empty());
    std::string device = json_of(svc.client().Post("/api/relay/devices", "", "application/json"))["credential"];
    ASSERT_FALSE(device.empty());
    struct Case {
        const char* name;
        std::string path;
        std::string token;
        std::string body;
        int status;
    };
    const std::string deep = nested(100000);
    // The small-body routes take 64 KiB, so their deepest payload is shallower.
    const std::string small_deep = nested(30000);
    const std::string at_limit = nested(250);
    const Case cases[] = {
        {"connector: jsonrpc", "/mcp", assistant, R"({"id":1,"method":"tools/list","jsonrpc":)" + deep + "}", 400},
        {"connector: params", "/mcp", assistant, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + deep + "}", 400},
        {"connector: arguments", "/mcp", assistant,
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"project.get","arguments":)" + deep + "}}", 400},
        // A computer with no call waiting for an answer is refused before its body is read.
        {"relay: a computer's answer", "/api/relay/answer", device, R"({"id":"x","answer":)" + deep + "}", 404},
        {"relay: a call's params", "/api/relay/calls", user,
         R"({"deviceId":"x","method":"m","params":)" + small_deep + "}", 400},
        {"sign-up", "/api/account/signup", "", R"({"email":"a@example.com","password":)" + small_deep + "}", 400},
        // Nesting within the limit is read as ever, and reaches the route's own judgement.
        {"connector: arguments within the limit", "/mcp", assistant,
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"no.such","arguments":{"a":)" + at_limit + "}}}",
         200},
        {"relay: params within the limit", "/api/relay/calls", user,
         R"({"deviceId":"x","method":"m","params":)" + at_limit + "}", 404},
    };
    for (const auto& c : cases) {
        auto client = svc.client();
        client.set_read_timeout(60);
        auto headers = c.token.empty() ? httplib::Headers{} : bearer(c.token);
        auto r = client.Post(c.path, headers, c.body, "application/json");
        ASSERT_TRUE(r) << c.name << ": no answer";
        EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body.substr(0, 200);
        ASSERT_EQ(discovery_status(svc), 200) << "after " << c.name;
    }
}

TEST(HostilePayloads, JsonFollowedByANulAndMoreIsRefusedAsNotJson) {
    RunningService svc;
    std::string assistant = assistant_tokens(svc, "assistant@example.com")["access_token"];
    ASSERT_FALSE(assistant.empty());
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string path;
        std::string token;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"sign-up", "/api/account/signup", "",
         R"({"email":"nul@example.com","password":"long enough","name":"N"})" + nul + "garbage", 400},
        {"connector", "/mcp", assistant, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + nul + "]]", 400},
        {"connector: a NUL alone after the value", "/mcp", assistant, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + nul, 400},
        // The same bodies without the NUL are taken.
        {"sign-up, whole", "/api/account/signup", "", R"({"email":"whole@example.com","password":"long enough","name":"N"})",
         200},
        {"connector, whole", "/mcp", assistant, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200},
    };
    for (const auto& c : cases) {
        auto headers = c.token.empty() ? httplib::Headers{} : bearer(c.token);
        auto r = svc.client().Post(c.path, headers, c.body, "application/json");
        ASSERT_TRUE(r) << c.name << ": no answer";
        EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body.substr(0, 200);
    }
}

std::string upload_head(const std::string& token, int i, std::size_t length) {
    return "PUT /api/apps/v1/drive/files/slow" + std::to_string(i) + ".bin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
           token + "\r\nContent-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
}

TEST(HostilePayloads, MoreSlowUploadsThanWorkersLeaveTheServiceAnswering) {
    RunningService svc;
    std::string token = drive_tokens(svc)["access_token"];
    Connections uploads;
    // More uploads than the service has workers, each begun and then left hanging.
    for (int i = 0; i < 40; ++i) {
        int fd = open_connection(svc.port());
        ASSERT_GE(fd, 0);
        uploads.fds.push_back(fd);
        std::string head = upload_head(token, i, 1000000);
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(read_head(fd, 60).substr(0, 12), "HTTP/1.1 100") << "upload " << i;
        ASSERT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL), 1);
    }
    EXPECT_EQ(discovery_status(svc), 200);
    // Answered while every upload still waits for the rest of its body, not once they gave up.
    int open = 0;
    for (int fd : uploads.fds) open += still_open(fd) ? 1 : 0;
    EXPECT_EQ(open, 40);
}

// An upload, and a small body, trickling in below the floor rate: each is cut off and told 408.
TEST(HostilePayloads, BodiesTricklingBelowTheFloorRateAreCutOffWith408) {
    RunningService svc;
    std::string token = drive_tokens(svc)["access_token"];
    int upload = open_connection(svc.port());
    int small = open_connection(svc.port());
    ASSERT_GE(upload, 0);
    ASSERT_GE(small, 0);
    Connections hold{{upload, small}};
    std::string head = upload_head(token, 0, 1000000);
    ASSERT_EQ(::send(upload, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(read_head(upload, 60).substr(0, 12), "HTTP/1.1 100");
    std::string login = "POST /api/account/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                        "Content-Length: 60000\r\n\r\n";
    ASSERT_EQ(::send(small, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
    // A byte every second never lets a pause run long, but the upload would take 11 days and the
    // small body 16 hours. The pace is kept by the clock, not by the wait for an answer: a cut
    // connection, readable at its end for good, must not turn the loop into a flood that sends the
    // other body whole.
    std::string answers[2];
    bool cut[2] = {false, false};
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    auto next_byte = std::chrono::steady_clock::now();
    while (!(cut[0] && cut[1]) && std::chrono::steady_clock::now() < guard) {
        int fds[2] = {upload, small};
        if (std::chrono::steady_clock::now() >= next_byte) {
            for (int i = 0; i < 2; ++i)
                if (!cut[i] && ::send(fds[i], "x", 1, MSG_NOSIGNAL) != 1) cut[i] = true;
            next_byte += std::chrono::seconds(1);
        }
        // A cut connection is no longer watched (poll passes over a negative descriptor).
        pollfd p[2] = {{cut[0] ? -1 : upload, POLLIN, 0}, {cut[1] ? -1 : small, POLLIN, 0}};
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_byte - std::chrono::steady_clock::now());
        if (::poll(p, 2, static_cast<int>(std::max<std::int64_t>(0, wait.count()))) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (cut[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[256];
            ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n > 0) answers[i].append(buf, static_cast<std::size_t>(n));
            else cut[i] = true;
        }
    }
    EXPECT_TRUE(cut[0] && cut[1]);
    EXPECT_EQ(answers[0].substr(0, 12), "HTTP/1.1 408") << "the upload: " << answers[0] << "\n" << svc.log();
    EXPECT_EQ(answers[1].substr(0, 12), "HTTP/1.1 408") << "the small body: " << answers[1] << "\n" << svc.log();
    EXPECT_EQ(discovery_status(svc), 200);
}

// A body whose read ends in the same turn of the service's loop as its floor-rate deadline passes:
// the client's end of a body cut short, or the last of a whole one, arriving just as the body
// became late. (The test build's seam holds each read until both are there; on every other
// connection the deadline's handler has run first, so that the read ends with the deadline
// already counted as passed.) The read's end wins either way: a body cut short is told 400, not
// 408; and a deadline handled after the read must touch nothing of a request that has moved on or
// a connection that has gone. Each case runs on eight connections, twice round the service's I/O
// loops, and so four times in each order.
struct LateReadCase {
    const char* name;
    std::string head;  // declaring 20 bytes of body
    std::string body;
    int status;
};

TEST(HostilePayloads, AReadThatEndsAsItsFloorRateDeadlinePassesLeavesTheServiceWhole) {
    RunningService svc({"--test-body-late-as-read-ends", "on"});
    ASSERT_GT(svc.port(), 0) << svc.log();
    const std::string token = drive_tokens(svc)["access_token"];
    ASSERT_FALSE(token.empty()) << svc.log();
    const std::string login = "POST /api/account/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Content-Length: 20\r\n\r\n";
    const std::string upload = "PUT /api/apps/v1/drive/files/late.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                               token + "\r\nContent-Length: 20\r\n\r\n";
    const LateReadCase cases[] = {
        // Cut short by a client that still reads: told so, whatever the deadline did; a body read
        // whole and an upload's spooled body alike.
        {"a body cut short by its client's end", login, R"({"email":)", 400},
        {"an upload cut short by its client's end", upload, "0123456789", 400},
        // Whole, from a client that has ended its sending side and still reads: its request moves
        // on to a password worker and is answered (the body names no password).
        {"a whole body", login, R"({"email":"a@b.cd"}  )", 400},
    };
    for (const auto& c : cases)
        for (int i = 0; i < 8; ++i) {
            int fd = open_connection(svc.port());
            ASSERT_GE(fd, 0) << c.name << "\n" << svc.log();
            Connections hold{{fd}};
            std::string bytes = c.head + c.body;
            ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
            ::shutdown(fd, SHUT_WR);
            std::string answer = read_head(fd, 60);
            EXPECT_EQ(status_of(answer), c.status) << c.name << " " << i << ": " << answer << "\n" << svc.log();
        }
    EXPECT_EQ(discovery_status(svc), 200) << svc.log();
    // A memory error ends the service at once; a clean stop exits 0.
    svc.stop();
    EXPECT_EQ(svc.log().find("AddressSanitizer"), std::string::npos) << svc.log();
}

}  // namespace
}  // namespace service_test
