#include "media/media_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <mutex>

#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace media_test;
using asio::ip::tcp;

TEST(ByteRanges, OnAThousandByteFile) {
    using K = ByteRange::Kind;
    struct Case { std::optional<std::string> value; ByteRange range; };
    const Case cases[] = {
        {std::nullopt, {K::whole, 0, 0}},
        {"bytes=0-", {K::range, 0, 999}},
        {"bytes=-100", {K::range, 900, 999}},
        {"bytes=-5000", {K::range, 0, 999}},
        {"bytes=990-5000", {K::range, 990, 999}},
        {"bytes=5-9, 20-30", {K::range, 5, 9}},
        {"  bytes=+5-+6 ", {K::range, 5, 6}},
        {"bytes=1000-", {K::unsatisfiable, 0, 0}},
        {"bytes=-0", {K::unsatisfiable, 0, 0}},
        {"bytes=5-4", {K::unsatisfiable, 0, 0}},
        {"bytes=abc", {K::unsatisfiable, 0, 0}},
        {"bytes=", {K::unsatisfiable, 0, 0}},
        {"bytes=1 - 2", {K::unsatisfiable, 0, 0}},
        {"bytes=-", {K::unsatisfiable, 0, 0}},
        {"items=0-9", {K::whole, 0, 0}},
        {"Bytes=0-9", {K::whole, 0, 0}},
    };
    for (const auto& c : cases) {
        auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(parse_byte_range(value, 1000), c.range) << c.value.value_or("(none)");
    }
    EXPECT_EQ(parse_byte_range("bytes=0-", 0).kind, K::unsatisfiable);
}

TEST(ContentTypes, ByExtensionInAnyCase) {
    struct Case { const char* path; const char* type; };
    for (auto c : {Case{"/a/b.MP4", "video/mp4"}, Case{"/a/b.mkv", "video/x-matroska"}, Case{"/a/b.opus", "audio/ogg"},
                   Case{"/a/b.JpEg", "image/jpeg"}, Case{"/a/b.txt", "application/octet-stream"},
                   Case{"/a/noext", "application/octet-stream"}})
        EXPECT_EQ(media_content_type(c.path), c.type) << c.path;
}

TEST(Base64Url, StrictDecoding) {
    struct Case { std::string text; std::optional<std::string> bytes; };
    const Case cases[] = {
        {"", std::string()},
        {"L3RtcC9h", std::string("/tmp/a")},
        {"L3RtcC9hYg", std::string("/tmp/ab")},
        {"L3RtcC9hYg==", std::nullopt},
        {"L3RtcC9hY+", std::nullopt},
        {"L3RtcC9hY/", std::nullopt},
        {"L3RtcC9hYh", std::nullopt},  // leftover bits not zero
        {"L", std::nullopt},
        {"_-8", std::string("\xFF\xEF")},
    };
    for (const auto& c : cases) EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
    for (std::string s : {"", "a", "ab", "abc", "/home/\xC3\xA9t\xC3\xA9/clip.mp4"})
        EXPECT_EQ(base64url_decode(base64url_encode(s)), s);
}

TEST(LoopbackPeers, OnlyLocalAddresses) {
    struct Case { const char* address; bool loopback; };
    for (auto c : {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"::1", true}, Case{"10.0.0.1", false},
                   Case{"192.168.1.5", false}, Case{"::ffff:127.0.0.1", false}, Case{"fe80::1", false}})
        EXPECT_EQ(is_loopback_peer(c.address), c.loopback) << c.address;
}

namespace {

struct Reply {
    std::string raw;
    std::string head;
    std::string body;
    bool closed_without_answer = false;
    std::string status() const { return head.size() < 9 ? "" : head.substr(9, head.find("\r\n") - 9); }
    std::string header(const std::string& name) const {
        auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

// A blocking read that waits no longer than this fails instead of hanging the test.
void limit_reads(tcp::socket& s, int seconds = 30) {
    timeval limit{seconds, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// One raw request over a fresh connection; the reply is read to the server's close.
Reply http_exchange(std::uint16_t port, const std::string& request, bool half_close = true) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    limit_reads(s);
    // The server may already have closed (a refused connection): errors here are not failures.
    std::error_code ec;
    asio::write(s, asio::buffer(request), ec);
    if (half_close) s.shutdown(tcp::socket::shutdown_send, ec);
    std::string all;
    char buf[65536];
    for (;;) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        all.append(buf, n);
        if (ec) break;
    }
    Reply r;
    r.raw = all;
    auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) {
        r.closed_without_answer = all.empty();
        r.head = all;
        return r;
    }
    r.head = all.substr(0, end + 2);
    r.body = all.substr(end + 4);
    return r;
}

}  // namespace

class MediaServer : public ::testing::Test {
protected:
    void SetUp() override {
        state = state_in(root.path());
        std::string bytes;
        for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
        write_file(root / "clip.MP4", bytes);
        write_file(root / "empty.wav", "");
        write_file(root / "notes.txt", "x");
        write_file(state->data_dir + "/account.json", "{\"token\":\"secret\"}");
        fs::create_directories(state->data_dir + "/social");
        write_file(state->data_dir + "/social/tokens.json", "secret");
        ::mkfifo((root / "pipe.mp4").c_str(), 0600);
        fs::create_directories(root / "folder.mp4");
        auto started = media_server_start(runtime, media_read_filter(state),
                                          MediaServerOptions{.max_connections = 4, .head_timeout = std::chrono::milliseconds(4000)});
        ASSERT_TRUE(started);
        base = *started;
        port = static_cast<std::uint16_t>(std::stoi(base.substr(17, base.find('/', 17) - 17)));
        token = base.substr(base.find('/', 17) + 1, 64);
    }
    std::string write_big() {
        write_file(root / "big.bin", "");
        return root / "big.bin";
    }
    std::string target(const std::string& path) { return "/" + token + "/" + base64url_encode(path); }
    Reply get(const std::string& path, const std::string& headers = "", const std::string& method = "GET") {
        return http_exchange(port, method + " " + target(path) + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    }

    TempDir root;
    std::shared_ptr<AppState> state;
    Runtime runtime{2};
    std::string base, token;
    std::uint16_t port = 0;
};

TEST_F(MediaServer, BaseAddressHasPortAndToken) {
    EXPECT_TRUE(base.starts_with("http://127.0.0.1:"));
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/");
}

TEST_F(MediaServer, WholeFilesRangesAndHead) {
    auto whole = get(root / "clip.MP4");
    EXPECT_EQ(whole.status(), "200 OK");
    EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
    EXPECT_EQ(whole.header("Content-Length"), "1000");
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(whole.header("Cache-Control"), "no-store");
    EXPECT_EQ(whole.body, read_file(root / "clip.MP4"));

    struct Case { std::string range; std::string status; std::string content_range; std::size_t first, length; };
    const Case cases[] = {
        {"Range: bytes=-100\r\n", "206 Partial Content", "bytes 900-999/1000", 900, 100},
        {"Range: bytes=990-5000\r\n", "206 Partial Content", "bytes 990-999/1000", 990, 10},
        {"RANGE: bytes=0-\r\n", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
        {"Range: bytes=5-9,20-30\r\n", "206 Partial Content", "bytes 5-9/1000", 5, 5},
        {"Range: items=0-9\r\n", "200 OK", "", 0, 1000},
        {"Range: Bytes=0-9\r\n", "200 OK", "", 0, 1000},
    };
    std::string bytes = read_file(root / "clip.MP4");
    for (const auto& c : cases) {
        auto r = get(root / "clip.MP4", c.range);
        EXPECT_EQ(r.status(), c.status) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(r.body, bytes.substr(c.first, c.length)) << c.range;
    }
    for (std::string bad : {"bytes=1000-", "bytes=-0", "bytes=5-4", "bytes=abc", "bytes=1 - 2"}) {
        auto r = get(root / "clip.MP4", "Range: " + bad + "\r\n");
        EXPECT_EQ(r.head, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\nConnection: close\r\n") << bad;
    }
    auto head = get(root / "clip.MP4", "", "HEAD");
    EXPECT_EQ(head.status(), "200 OK");
    EXPECT_EQ(head.header("Content-Length"), "1000");
    EXPECT_EQ(head.body, "");
    auto empty = get(root / "empty.wav");
    EXPECT_EQ(empty.status(), "200 OK");
    EXPECT_EQ(empty.header("Content-Length"), "0");
    EXPECT_EQ(get(root / "empty.wav", "Range: bytes=0-\r\n").status(), "416 Range Not Satisfiable");
    EXPECT_EQ(get(root / "notes.txt").header("Content-Type"), "application/octet-stream");
}

TEST_F(MediaServer, RefusalsByStatus) {
    struct Case { std::string request; std::string status; };
    std::string wrong_token = token;
    wrong_token[10] = wrong_token[10] == '0' ? '1' : '0';
    const Case cases[] = {
        {"POST " + target(root / "clip.MP4") + " HTTP/1.1\r\n\r\n", "405 Method Not Allowed"},
        {"get " + target(root / "clip.MP4") + " HTTP/1.1\r\n\r\n", "405 Method Not Allowed"},
        {"", "405 Method Not Allowed"},
        {"GET /" + wrong_token + "/" + base64url_encode(root / "clip.MP4") + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET /" + base64url_encode(root / "clip.MP4") + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET " + target(root / "clip.MP4") + "== HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"GET /" + token + "/a+b HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"GET /" + token + "/" + base64url_encode("/tmp/\xFF") + " HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"GET " + target("/etc/hostname") + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET " + target(root / "missing.mp4") + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET " + target(root / "pipe.mp4") + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET " + target(root / "folder.mp4") + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET " + target(state->data_dir + "/account.json") + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET " + target(state->data_dir + "/social/tokens.json") + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET ///" + target(root / "clip.MP4").substr(1) + "?t=1#x HTTP/1.1\r\n\r\n", "200 OK"},
    };
    for (const auto& c : cases) {
        auto r = http_exchange(port, c.request);
        EXPECT_EQ(r.status(), c.status) << c.request;
        if (c.status != "200 OK") {
            EXPECT_EQ(r.head, "HTTP/1.1 " + c.status + "\r\nContent-Length: 0\r\nConnection: close\r\n") << c.request;
        }
    }
    // A request line that is not UTF-8 closes the connection without an answer.
    EXPECT_TRUE(http_exchange(port, "GET /\xFF HTTP/1.1\r\n\r\n").closed_without_answer);
}

TEST_F(MediaServer, RangeLinesPastTheHeadLimitAreIgnored) {
    std::string padding;
    while (padding.size() < 17000) padding += "X-Pad: " + std::string(100, 'p') + "\r\n";
    auto r = get(root / "clip.MP4", padding + "Range: bytes=0-9\r\n");
    EXPECT_EQ(r.status(), "200 OK");
    EXPECT_EQ(r.body.size(), 1000u);
}

TEST_F(MediaServer, SilentConnectionsAreClosedAndCapped) {
    asio::io_context io;
    // A connection that never sends its head is closed by the server after the head time-out.
    tcp::socket idle(io);
    idle.connect({asio::ip::make_address("127.0.0.1"), port});
    limit_reads(idle);
    char c;
    std::error_code ec;
    idle.read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);

    // At the cap, a new connection makes the oldest idle one give way and is served. This server's
    // head time-out outlasts any wait here, so only the cap can have freed the oldest.
    auto patient = media_server_start(runtime, media_read_filter(state),
                                      MediaServerOptions{.max_connections = 4, .head_timeout = std::chrono::minutes(10)});
    ASSERT_TRUE(patient);
    const auto patient_port = static_cast<std::uint16_t>(std::stoi(patient->substr(17, patient->find('/', 17) - 17)));
    const std::string patient_clip = "/" + patient->substr(patient->find('/', 17) + 1, 64) + "/" +
                                     base64url_encode(root / "clip.MP4");
    std::vector<tcp::socket> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(io);
        held.back().connect({asio::ip::make_address("127.0.0.1"), patient_port});
        limit_reads(held.back(), 120);
    }
    // Each lane accepts on its own, so a request can be taken before some of the held connections
    // are: it is then served without anyone giving way. Ask again until one of the held ones has
    // been closed to make room; the one that gives way is whichever the server took first. Asio's
    // blocking read waits in poll() without end, so the held connections are looked at without
    // blocking.
    for (auto& s : held) s.non_blocking(true);
    const auto one_gave_way = [&] {
        for (auto& s : held) {
            s.read_some(asio::buffer(&c, 1), ec);
            if (ec == asio::error::eof) return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] {
        const bool served =
            http_exchange(patient_port, "GET " + patient_clip + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n")
                .body == "abcdefghij";
        // The close is posted to the held connection's own lane, so its end may arrive after the
        // answer: then the next round's request makes another held one give way, and both show.
        return served && one_gave_way();
    }));
}

TEST_F(MediaServer, AtTheCapWithEveryConnectionAnsweringNewOnesAreClosed) {
    // Answers far larger than the socket buffers keep these connections busy while nobody reads.
    fs::resize_file(write_big(), 64 << 20);
    asio::io_context io;
    std::vector<tcp::socket> busy;
    for (int i = 0; i < 4; ++i) {
        busy.emplace_back(io);
        busy.back().connect({asio::ip::make_address("127.0.0.1"), port});
        limit_reads(busy.back());
        asio::write(busy.back(), asio::buffer("GET " + target(root / "big.bin") + " HTTP/1.1\r\n\r\n"));
        // Its answer has begun: it no longer waits for its head and cannot be asked to make room.
        char some[16];
        asio::read(busy.back(), asio::buffer(some));
    }
    EXPECT_TRUE(eventually([&] {
        return http_exchange(port, "GET " + target(root / "clip.MP4") + " HTTP/1.1\r\n\r\n").closed_without_answer;
    }));
    busy.clear();
    EXPECT_TRUE(eventually([&] { return get(root / "clip.MP4").status() == "200 OK"; }));
}

TEST_F(MediaServer, ARangeRequestIsAnsweredBehindThreeHundredIdleConnections) {
    auto started = media_server_start(runtime, media_read_filter(state));
    ASSERT_TRUE(started);
    const auto other = static_cast<std::uint16_t>(std::stoi(started->substr(17, started->find('/', 17) - 17)));
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 300; ++i) {
        idle.emplace_back(io);
        idle.back().connect({asio::ip::make_address("127.0.0.1"), other});
    }
    const std::string other_target = started->substr(started->find('/', 17)) + base64url_encode(root / "clip.MP4");
    auto r = http_exchange(other, "GET " + other_target + " HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n");
    EXPECT_EQ(r.status(), "206 Partial Content");
    EXPECT_EQ(r.body, "klmnopqrst");
}

TEST_F(MediaServer, AnswersCarryTheirExactHeadInOrder) {
    std::string long_body;
    for (int i = 0; i < 300000; ++i) long_body += static_cast<char>('A' + i % 23);
    write_file(root / "long.webm", long_body);
    const std::string common =
        "Accept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: Content-Range\r\n"
        "Cross-Origin-Resource-Policy: cross-origin\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n";
    const std::string clip = read_file(root / "clip.MP4");
    struct Case { std::string method, path, headers, expected; };
    const Case cases[] = {
        {"GET", root / "clip.MP4", "",
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n" + common + "\r\n" + clip},
        {"HEAD", root / "clip.MP4", "",
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n" + common + "\r\n"},
        {"GET", root / "clip.MP4", "Range: bytes=-100\r\n",
         "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 100\r\n" + common +
             "Content-Range: bytes 900-999/1000\r\n\r\n" + clip.substr(900)},
        {"HEAD", root / "clip.MP4", "Range: bytes=0-0\r\n",
         "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 1\r\n" + common +
             "Content-Range: bytes 0-0/1000\r\n\r\n"},
        {"GET", root / "long.webm", "Range: bytes=1000-200999\r\n",
         "HTTP/1.1 206 Partial Content\r\nContent-Type: video/webm\r\nContent-Length: 200000\r\n" + common +
             "Content-Range: bytes 1000-200999/300000\r\n\r\n" + long_body.substr(1000, 200000)},
        {"GET", root / "long.webm", "",
         "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nContent-Length: 300000\r\n" + common + "\r\n" + long_body},
        {"GET", root / "empty.wav", "",
         "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: 0\r\n" + common + "\r\n"},
        {"GET", root / "clip.MP4", "Range: bytes=1000-\r\n",
         "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"POST", root / "clip.MP4", "",
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        // The web view's preflight of a ranged read learns only that GET and HEAD with a Range may come.
        {"OPTIONS", root / "clip.MP4", "Access-Control-Request-Headers: range\r\n",
         "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, HEAD\r\n"
         "Access-Control-Allow-Headers: Range\r\nAccess-Control-Max-Age: 600\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"GET", root / "missing.mp4", "", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.path, c.headers, c.method).raw, c.expected) << c.method << " " << c.path << " " << c.headers;
    EXPECT_EQ(http_exchange(port, "GET /" + token + "/a= HTTP/1.1\r\n\r\n").raw,
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST_F(MediaServer, APeerThatHangsUpDuringALongAnswerLeavesTheServerServing) {
    fs::resize_file(write_big(), 64 << 20);
    for (int i = 0; i < 3; ++i) {
        asio::io_context io;
        tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        limit_reads(s);
        asio::write(s, asio::buffer("GET " + target(root / "big.bin") + " HTTP/1.1\r\n\r\n"));
        // Half-closed first, as some clients do, then gone with most of the answer unread.
        s.shutdown(tcp::socket::shutdown_send);
        char buf[4096];
        asio::read(s, asio::buffer(buf));
        s.close();
    }
    EXPECT_EQ(get(root / "clip.MP4", "Range: bytes=0-2\r\n").body, "abc");
}

TEST_F(MediaServer, TheHeadTimeOutTimerRunsOnlyWhileAConnectionWaitsForItsHead) {
    // Starts and stops of the timer, as the server reports them from its thread; shared with it, as
    // the server outlives this test's body.
    struct Timer {
        std::mutex lock;
        int starts = 0, stops = 0;
        bool running = false;
    };
    auto timer = std::make_shared<Timer>();
    const auto stopped = [&timer](int starts) {
        std::lock_guard hold(timer->lock);
        return timer->starts == starts && timer->stops == starts && !timer->running;
    };
    auto started = media_server_start(runtime, media_read_filter(state),
                                      MediaServerOptions{.head_timeout = std::chrono::milliseconds(80),
                                                         .on_head_timer = [timer](bool running) {
                                                             std::lock_guard hold(timer->lock);
                                                             (running ? timer->starts : timer->stops)++;
                                                             timer->running = running;
                                                         }});
    ASSERT_TRUE(started);
    const auto other = static_cast<std::uint16_t>(std::stoi(started->substr(17, started->find('/', 17) - 17)));
    // Nothing has connected: nothing is timed.
    EXPECT_TRUE(stopped(0));

    // A connection times its head until it has arrived; once answered, the timer stops.
    const std::string clip = started->substr(started->find('/', 17)) + base64url_encode(root / "clip.MP4");
    EXPECT_EQ(http_exchange(other, "GET " + clip + " HTTP/1.1\r\nRange: bytes=0-2\r\n\r\n").body, "abc");
    EXPECT_TRUE(eventually([&] { return stopped(1); }));

    // A silent connection starts it again, is closed at its time-out, and the timer stops again.
    asio::io_context io;
    tcp::socket idle(io);
    idle.connect({asio::ip::make_address("127.0.0.1"), other});
    limit_reads(idle);
    char c;
    std::error_code ec;
    idle.read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(eventually([&] { return stopped(2); }));
}
