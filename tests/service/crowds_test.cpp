// Requests that the service admits and then works on, sent by a crowd: sign-ins with made-up
// addresses, a flood of cheap requests from one address, and release downloads that are never
// read. Each crowd must wait behind its own requests or be told to come back, while a client
// elsewhere is served.
#include <filesystem>
#include <fstream>

#include "account/rate_limit.hpp"
#include "service/service_harness.hpp"

namespace service_test {
namespace {

std::string json_post(const std::string& path, const Json& body) {
    std::string text = body.dump();
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

const std::string kDiscovery = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n\r\n";

// Twenty sign-ins with made-up addresses at once from one address: each would cost a password hash
// of 64 MiB, so only a few are hashed at once and an address may have only a few waiting; the rest
// are told to come back at once. Meanwhile another address signs in and discovery is answered.
TEST(Crowds, SignInsFromOneAddressBeyondAFewWaitingAreToldToComeBack) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, "owner@example.com", "correct horse");
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i)
        fds.push_back(begin_request(
            svc.port(), "127.0.0.5",
            json_post("/api/account/login", {{"email", "nobody" + std::to_string(i) + "@example.com"}, {"password", "guess"}})));
    for (int fd : fds) (void)::send(fd, "}", 1, MSG_NOSIGNAL);
    // The owner, elsewhere, while the crowd's hashes are under way.
    auto owner = raw_exchange(svc.port(), json_post("/api/account/login", {{"email", "owner@example.com"}, {"password", "correct horse"}}),
                              "127.0.0.6", 60);
    std::map<int, int> statuses;
    int told_when = 0;
    for (int fd : fds) {
        std::string answer = answer_of(fd);
        int status = status_of(answer);
        ++statuses[status];
        if ((status == 429 || status == 503) && answer.find("\r\nretry-after: ") != std::string::npos) ++told_when;
    }
    EXPECT_EQ(status_of(owner), 200) << owner.substr(0, 300);
    EXPECT_EQ(status_of(raw_exchange(svc.port(), kDiscovery, "127.0.0.7")), 200);
    // Past the few that may wait, the crowd is refused at once (429); on a machine so busy that a
    // hash takes seconds, one that waited too long is told 503.
    EXPECT_GT(statuses[429], 0) << "every sign-in of the crowd was hashed";
    EXPECT_EQ(told_when, statuses[429] + statuses[503]) << "a refusal without retry-after";
    EXPECT_EQ(statuses[401] + statuses[429] + statuses[503], 20);
}

// A flood of requests from one address waits behind its own: a request from another address that
// comes after the whole flood is served, and the flood is answered, none closed without a word.
// Every worker is first kept busy by the flood's own waits for a held sign-in (a test seam), so
// that the rest of the flood and the newcomer queue; then the sign-in is held, the waits end, and
// the queue drains. (The order in which the queue is served is the pool's, tested on its own: the
// log's order also depends on which I/O loop gets a busy machine's processor first.)
TEST(Crowds, AFloodFromOneAddressIsAnsweredAndAnotherAddressIsServedBesideIt) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, "owner@example.com", "correct horse");
    ASSERT_EQ(svc.client().Post("/test/hold-sign-in", "", "text/plain")->status, 200);
    constexpr int kWorkers = 32;
    constexpr int kFlood = 160;
    std::vector<int> waits, flood;
    const std::string await = "POST /test/await-held-sign-in HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    for (int i = 0; i < kWorkers + 4; ++i) waits.push_back(begin_request(svc.port(), "127.0.0.5", await));
    for (int fd : waits) (void)::send(fd, "\n", 1, MSG_NOSIGNAL);
    for (int i = 0; i < kFlood; ++i) flood.push_back(begin_request(svc.port(), "127.0.0.5", kDiscovery));
    for (int fd : flood) (void)::send(fd, "\n", 1, MSG_NOSIGNAL);
    // After the whole flood, the newcomer.
    int newcomer = begin_request(svc.port(), "127.0.0.6", "GET /oauth/jwks HTTP/1.1\r\nHost: x\r\n\r\n");
    (void)::send(newcomer, "\n", 1, MSG_NOSIGNAL);
    // The sign-in that ends the waits, and its release.
    std::thread sign_in([&] {
        (void)raw_exchange(svc.port(), json_post("/api/account/login", {{"email", "owner@example.com"}, {"password", "correct horse"}}),
                           "127.0.0.7", 60);
    });
    EXPECT_EQ(status_of(answer_of(newcomer)), 200);
    // Each of the flood is answered: served, or on a machine so busy that it waited past its
    // deadline, told to come back.
    int flood_answered = 0;
    for (int fd : flood) {
        int status = status_of(answer_of(fd));
        flood_answered += status == 200 || status == 503;
    }
    for (int fd : waits) (void)answer_of(fd);
    ASSERT_EQ(svc.client().Post("/test/release-sign-in", "", "text/plain")->status, 200);
    sign_in.join();
    EXPECT_EQ(flood_answered, kFlood);
}

// Release downloads that are never read hold no descriptor while they wait on their client (with
// few descriptors, a crowd of them made the service answer 404, as if the file were missing), and
// one waiting on its client makes room when the service is full, as a body still coming does: a
// crowd of them holding every place still leaves a real download its file. Each download is logged
// with its status.
TEST(Crowds, ReleaseDownloadsNeverReadLeaveARealDownloadItsFile) {
    test_support::TempFolder folder;
    std::string releases = folder / "releases";
    std::filesystem::create_directories(releases);
    // Large enough that a download never read fills its socket's buffers; sparse, so quick to make.
    constexpr std::uintmax_t kSize = 48 * 1024 * 1024;
    { std::ofstream(releases + "/m.AppImage"); }
    std::filesystem::resize_file(releases + "/m.AppImage", kSize);
    // 256 descriptors: at most 128 connections, 16 from one address.
    RunningService svc({"--releases", releases}, 256);
    ASSERT_GT(svc.port(), 0) << svc.log();
    const std::string download = "GET /api/releases/files/m.AppImage HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> never_read;
    for (int a = 0; a < 8; ++a) {
        std::string from = "127.0.8." + std::to_string(1 + a);
        for (int i = 0; i < 16; ++i) {
            int fd = begin_request(svc.port(), from.c_str(), download);
            ASSERT_GE(fd, 0);
            (void)::send(fd, "\n", 1, MSG_NOSIGNAL);
            never_read.push_back(fd);
        }
    }
    // Every download of the crowd is under way: its head has come back (read by peeking, so that
    // the rest stays unread).
    for (int fd : never_read) {
        char head[12];
        ASSERT_EQ(::recv(fd, head, sizeof head, MSG_PEEK | MSG_WAITALL), 12);
        ASSERT_EQ(std::string(head, 12), "HTTP/1.1 200");
    }
    // Every place is taken. Until a download of the crowd waits on its client (its socket's buffers
    // full), none may make room, and the real client is told to come back.
    auto c = svc.client();
    c.set_read_timeout(60);
    int status = 0;
    std::size_t size = 0;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            auto r = c.Get("/api/releases/files/m.AppImage");
            status = r ? r->status : 0;
            size = r ? r->body.size() : 0;
            return status != 503;
        },
        "a place for the real download"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(size, kSize);
    for (int fd : never_read) ::close(fd);
    std::string log = svc.log();
    int logged = 0;
    for (auto at = log.find("GET /api/releases/files/m.AppImage 200\n"); at != std::string::npos;
         at = log.find("GET /api/releases/files/m.AppImage 200\n", at + 1))
        ++logged;
    EXPECT_EQ(logged, 129) << "each download logged with its status";
}

// Attempts are counted per client address, and an IPv6 client by its /64, all of which one machine
// may hold, as the connection table counts it.
TEST(Crowds, AttemptsFromOneIPv6NetworkShareOneCount) {
    test_support::TempFolder folder;
    std::string path = folder / "attempts.sqlite3";
    service::Db db(path);
    service::RateLimiter limiter(db, "sign-in", service::RateRules{.window = 900, .per_address = 20});
    auto from = [](int i) { return "2001:db8:1:2:" + std::to_string(i) + "::" + std::to_string(i); };
    int heard = 0;
    for (int i = 1; i <= 25; ++i) heard += limiter.take("x" + std::to_string(i) + "@example.com", from(i), 1000) == 0;
    EXPECT_EQ(heard, 20);
    // Another /64, and an IPv4 address, count apart.
    EXPECT_EQ(limiter.take("y@example.com", "2001:db8:1:3::1", 1000), 0);
    EXPECT_EQ(limiter.take("y@example.com", "192.0.2.1", 1000), 0);
    EXPECT_EQ(service::client_network("2001:db8:1:2:aaaa::1"), service::client_network("2001:db8:1:2:bbbb::2"));
    EXPECT_EQ(service::client_network("192.0.2.1"), "192.0.2.1");
}

}  // namespace
}  // namespace service_test
