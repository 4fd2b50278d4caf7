#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <asio.hpp>

#include "core/dispatcher.hpp"
#include "core/jobs.hpp"
#include "core/runtime.hpp"
#include "net/net.hpp"
#include "support/stand_in_http.hpp"
#include "support/temp_folder.hpp"

using namespace mirvane_lib;
using test_support::read_text;
using test_support::StandInHttp;
using test_support::TempFolder;
using namespace std::chrono_literals;

namespace {

TEST(CheckPublicLink, RefusesEverythingButHttpsOnAPublicName) {
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com/a?b=c", true},
        {"https://example.com:443/a", true},
        {"https://Sub.Example.COM/x", true},
        {"http://example.com/", false},
        {"ftp://example.com/", false},
        {"https://localhost/", false},
        {"https://LOCALHOST./", false},
        {"https://127.0.0.1/", false},
        {"https://10.0.0.1/", false},
        {"https://127.1/", false},
        {"https://2130706433/", false},
        {"https://0x7f.0.0.1/", false},
        {"https://[::1]/", false},
        {"https://[2001:db8::1]/", false},
        {"https://user@example.com/", false},
        {"https://user:pw@example.com/", false},
        {"https://example.com:8443/", false},
        {"https://example.com:80/", false},
        {"https://intranet/", false},
        {"https://printer.local/", false},
        {"https://box.localhost/", false},
        {"https://db.internal/", false},
        {"https://nas.lan/", false},
        {"https://router.home./", false},
        {"https://1.0.0.127.in-addr.arpa/", false},
        {"not a link", false},
        {"/just/a/path", false},
        {"", false},
        {"https://example.com/" + std::string(4096, 'a'), false},
    };
    for (const auto& [text, ok] : cases) {
        auto r = check_public_link(text);
        EXPECT_EQ(r.ok(), ok) << text.substr(0, 60);
        if (!r.ok()) {
            EXPECT_EQ(error_message(r.error()), "That link isn't allowed.");
        }
    }
    auto r = check_public_link("https://Sub.Example.COM:443/Path");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->url, "https://sub.example.com/Path");
    EXPECT_EQ(r->host, "sub.example.com");
}

TEST(CheckStockLink, KeepsHttpsAndTheBuildsOwnSiteOriginAndNothingElse) {
    // As a local build is configured: its site is plain http on the loopback address.
    set_net_test_seam(NetTestSeam{.loopback_hosts = {}, .resolve = {}, .site_base = "http://127.0.0.1:8740/"});
    struct Case {
        std::string text;
        bool ok;
        bool own = false;
        std::string url = {};
    };
    const Case cases[] = {
        {"https://Files.Example.com/a.mp3", true, false, "https://files.example.com/a.mp3"},
        {"http://127.0.0.1:8740/api/stock/mirvane/files/haze.wav", true, true,
         "http://127.0.0.1:8740/api/stock/mirvane/files/haze.wav"},
        {"HTTP://127.0.0.1:8740/a.wav#start", true, true, "http://127.0.0.1:8740/a.wav"},
        {"http://127.1:08740/a.wav", true, true, "http://127.0.0.1:8740/a.wav"},  // the same address and port
        {"http://example.com/a.mp3", false},
        {"http://127.0.0.1:8741/a.wav", false},
        {"http://127.0.0.1/a.wav", false},
        {"http://127.0.0.1:80/a.wav", false},
        {"https://127.0.0.1:8740/a.wav", false},
        {"http://127.0.0.2:8740/a.wav", false},
        {"http://localhost:8740/a.wav", false},
        {"http://[::1]:8740/a.wav", false},
        {"http://127.0.0.1.example:8740/a.wav", false},
        {"http://user@127.0.0.1:8740/a.wav", false},
        {"http://127.0.0.1:8740@example.com/a.wav", false},
        {"ftp://127.0.0.1:8740/a.wav", false},
        {"http://127.0.0.1:8740/" + std::string(4096, 'a'), false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = check_stock_link(c.text);
        ASSERT_EQ(r.ok(), c.ok) << c.text.substr(0, 60);
        if (!r.ok()) {
            EXPECT_EQ(error_message(r.error()), "That link isn't allowed.") << c.text;
            continue;
        }
        EXPECT_EQ(r->url, c.url);
        EXPECT_EQ(r->build_address, c.own) << c.text;
    }
    // A site on https keeps the guard's own road for its files: redirects followed, every
    // connection checked.
    set_net_test_seam(NetTestSeam{.loopback_hosts = {}, .resolve = {}, .site_base = "https://site.example"});
    auto https_site = check_stock_link("https://site.example/api/stock/mirvane/files/haze.wav");
    ASSERT_TRUE(https_site.ok());
    EXPECT_FALSE(https_site->build_address);
    EXPECT_FALSE(check_stock_link("http://site.example/a.wav").ok());
    set_net_test_seam({});
}

sockaddr_storage address(const char* text) {
    sockaddr_storage out{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    } else {
        ADD_FAILURE() << text;
    }
    return out;
}

TEST(PublicSocketAddress, RefusesLocalPrivateAndSpecialAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"93.184.216.34", true}, {"8.8.8.8", true},       {"2606:4700::1111", true},
        {"127.0.0.1", false},    {"127.9.9.9", false},    {"10.1.2.3", false},
        {"172.16.0.1", false},   {"172.31.255.255", false}, {"172.32.0.1", true},
        {"192.168.1.1", false},  {"169.254.169.254", false}, {"100.64.0.1", false},
        {"100.127.255.254", false}, {"100.128.0.1", true}, {"0.0.0.0", false},
        {"224.0.0.1", false},    {"239.255.255.250", false}, {"255.255.255.255", false},
        {"::", false},           {"::1", false},          {"fe80::1", false},
        {"fc00::1", false},      {"fd12:3456::1", false}, {"ff02::1", false},
        {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"::ffff:93.184.216.34", true},
        {"64:ff9b::7f00:1", false}, {"2002:7f00:1::", false}, {"2002:5db8:d822::", true},
    };
    for (const auto& [text, expected] : cases) {
        sockaddr_storage a = address(text);
        EXPECT_EQ(public_socket_address(reinterpret_cast<sockaddr*>(&a)), expected) << text;
    }
}

TEST(JsonServiceAllowed, AcceptsOnlyTheThreeServices) {
    std::string stock = service_base_url() + "/api/stock";
    const std::pair<std::string, bool> cases[] = {
        {stock, true},
        {stock + "?q=sea", true},
        {stock + "/pexels/search?q=sea", true},
        {stock + "s", false},
        {std::string(kFontsourceApiBase) + "fonts", true},
        {std::string(kFontsourceApiBase), true},
        {std::string(kReleaseFeedUrl), true},
        {std::string(kReleaseFeedUrl) + "x", false},
        {"https://example.com/api/stock", false},
        {service_base_url() + "/api/account", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(json_service_allowed(url), ok) << url;
}

TEST(PartialPath, ReplacesTheExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"/m/clip.mp4", "/m/clip.mirvane-part"},
        {"/m/clip", "/m/clip.mirvane-part"},
        {"/m/a.b.c", "/m/a.b.mirvane-part"},
        {"/m.d/clip", "/m.d/clip.mirvane-part"},
    };
    for (const auto& [target, partial] : cases) EXPECT_EQ(partial_path(target), partial) << target;
}

// Counts the events the progress rule sends for a download in pieces of `piece` bytes.
std::vector<std::pair<std::uint64_t, std::uint64_t>> events_for(std::uint64_t size, std::uint64_t expected,
                                                                 std::uint64_t piece) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
    std::uint64_t done = 0, last = 0;
    while (done < size) {
        done = std::min(size, done + piece);
        if (progress_due(done, expected, last)) {
            events.emplace_back(done, std::max(expected, done));
            last = done;
        }
    }
    return events;
}

TEST(ProgressRule, ThinsEventsToAboutOnePercentAndEndsWithTheTotal) {
    auto big = events_for(100'000'000, 100'000'000, 16384);
    EXPECT_GE(big.size(), 95u);
    EXPECT_LE(big.size(), 101u);
    EXPECT_EQ(big.back().first, 100'000'000u);
    EXPECT_EQ(big.back().second, 100'000'000u);
    auto small = events_for(1'000'000, 1'000'000, 16384);
    EXPECT_EQ(small.size(), 4u) << "one about every 256 KiB and one at the end";
    EXPECT_EQ(small.back().first, 1'000'000u);
    auto unstated = events_for(100'000, 0, 10'000);
    EXPECT_EQ(unstated.size(), 10u) << "one per piece when the size is not stated";
    for (const auto& [done, total] : unstated) EXPECT_EQ(done, total);
}

// The stand-in answers: /json, /html503, /redirect/N (to N+1, for ever), /to-local, /to-private,
// /redirect-with-body (to /file), /file (600000 bytes), /missing, /huge (announces 5 GB), /stall (announces 10 MB, sends 300 KB).
std::string file_body() {
    std::string body(600000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
    return body;
}

std::atomic<std::size_t> redirect_body_sent{0};

void stand_in(const std::string& path, int fd, const std::atomic<bool>& stopping) {
    if (path == "/v1/fonts" || path == "/json") {
        StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", "[{\"id\":\"roboto\"}]", "Content-Type: application/json\r\n"));
    } else if (path == "/v1/html503") {
        StandInHttp::send_all(fd, StandInHttp::answer(503, "Unavailable", "<html>down</html>"));
    } else if (path.rfind("/redirect/", 0) == 0) {
        int n = std::stoi(path.substr(10));
        StandInHttp::send_all(fd, StandInHttp::answer(302, "Found", "", "Location: /redirect/" + std::to_string(n + 1) + "\r\n"));
    } else if (path == "/to-local") {
        StandInHttp::send_all(fd, StandInHttp::answer(302, "Found", "", "Location: https://localhost/x\r\n"));
    } else if (path == "/to-private") {
        StandInHttp::send_all(fd, StandInHttp::answer(302, "Found", "", "Location: https://private.test/x\r\n"));
    } else if (path == "/redirect-with-body") {
        // A redirect whose body would be 256 MiB: only what the client takes before it closes goes out.
        StandInHttp::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 268435456\r\n"
                                  "Connection: close\r\n\r\n");
        const std::string piece(64 * 1024, 'r');
        for (std::size_t sent = 0; sent < 268435456 && !stopping; sent += piece.size()) {
            ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            redirect_body_sent += static_cast<std::size_t>(n);
        }
    } else if (path == "/file") {
        StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", file_body()));
    } else if (path == "/huge") {
        StandInHttp::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\nConnection: close\r\n\r\n");
    } else if (path == "/stall") {
        StandInHttp::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\nConnection: close\r\n\r\n" +
                                      std::string(300000, 'x'));
        for (int i = 0; i < 300 && !stopping; ++i) std::this_thread::sleep_for(50ms);
    } else {
        StandInHttp::send_all(fd, StandInHttp::answer(404, "Not Found", "no"));
    }
}

struct Seamed {
    StandInHttp server{stand_in};
    Seamed() {
        set_net_test_seam(NetTestSeam{
            .loopback_hosts = {{"api.fontsource.org", server.port()}, {"files.test", server.port()}},
            .resolve = {"private.test:443:10.0.0.1", "loop.test:443:127.0.0.1"},
        });
    }
    ~Seamed() { set_net_test_seam({}); }
};

TEST(HttpGetJson, AnswersStatusAndParsedBodyOfAnAllowedService) {
    Seamed seamed;
    auto ok = http_get_json_blocking(std::string(kFontsourceApiBase) + "fonts");
    ASSERT_TRUE(ok.ok()) << error_message(ok.error());
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, nlohmann::json::parse("[{\"id\":\"roboto\"}]"));
    auto down = http_get_json_blocking(std::string(kFontsourceApiBase) + "html503");
    ASSERT_TRUE(down.ok());
    EXPECT_EQ(down->status, 503);
    EXPECT_TRUE(down->body.is_null());
    EXPECT_EQ(http_json_reply_to_json(*down).dump(), "{\"status\":503,\"body\":null}");
    for (const char* refused : {"https://files.test/json", "https://192.168.0.1/api/stock", "http://api.fontsource.org/v1/fonts"}) {
        auto r = http_get_json_blocking(refused);
        ASSERT_FALSE(r.ok()) << refused;
        EXPECT_EQ(error_message(r.error()), "That link isn't allowed.") << refused;
    }
}

TEST(HttpGet, FollowsAtMostFourRedirects) {
    Seamed seamed;
    auto r = http_get(HttpGet{.url = "https://files.test/redirect/1"});
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    EXPECT_EQ(r->status, 302) << "the redirect that is not followed is the answer";
    EXPECT_EQ(seamed.server.requests(), 5);
    EXPECT_EQ(r->final_url, "https://files.test/redirect/5");
}

TEST(HttpGet, ARedirectsBodyIsNotRead) {
    // Both roads: a whole-answer GET (whose limit a long redirect body would break) and a download.
    for (bool download : {false, true}) {
        redirect_body_sent = 0;
        TempFolder tmp;
        {
            Seamed seamed;
            if (download) {
                auto r = download_to_file_blocking(
                    DownloadRequest{.url = "https://files.test/redirect-with-body", .target = tmp / "clip.mp4"}, {});
                ASSERT_TRUE(r.ok()) << error_message(r.error());
                EXPECT_EQ(read_text(tmp / "clip.mp4"), file_body());
            } else {
                auto r = http_get(HttpGet{.url = "https://files.test/redirect-with-body"});
                ASSERT_TRUE(r.ok()) << error_message(r.error());
                EXPECT_EQ(r->status, 200);
                EXPECT_EQ(r->body, file_body());
            }
            EXPECT_EQ(seamed.server.requests(), 2);
        }  // the stand-in's connections have ended: the count is final
        // What the kernel's socket buffers took before the client closed, far from the 256 MiB.
        EXPECT_LT(redirect_body_sent.load(), 32u * 1024 * 1024) << (download ? "download" : "get");
    }
}

TEST(HttpGet, RedirectToALocalNameEndsTheChain) {
    Seamed seamed;
    auto r = http_get(HttpGet{.url = "https://files.test/to-local"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(seamed.server.requests(), 1);
}

TEST(HttpGet, PublicNameResolvingToAPrivateAddressIsRefusedOnEveryHop) {
    Seamed seamed;
    for (const char* url : {"https://private.test/", "https://loop.test/", "https://files.test/to-private"}) {
        auto r = http_get(HttpGet{.url = url});
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(error_message(r.error()), "That link isn't allowed.") << url;
    }
}

TEST(Download, StreamsIntoThePartialFileAndRenamesIt) {
    Seamed seamed;
    TempFolder tmp;
    std::string target = tmp / "media/links/clip.mp4";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
    auto r = download_to_file_blocking(DownloadRequest{.transfer_id = "t1", .url = "https://files.test/file", .target = target},
                                       [&events](std::uint64_t done, std::uint64_t total) { events.emplace_back(done, total); });
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    EXPECT_EQ(read_text(target), file_body());
    EXPECT_FALSE(std::filesystem::exists(partial_path(target)));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, 600000u);
    EXPECT_EQ(events.back().second, 600000u);
    EXPECT_LE(events.size(), 4u);
}

TEST(Download, TaskSendsTransferProgressEvents) {
    Seamed seamed;
    TempFolder tmp;
    Runtime rt(2, 1);
    Services app;
    app.runtime = &rt;
    std::mutex lock;
    std::vector<nlohmann::json> events;
    app.emit = [&](std::string_view name, nlohmann::json payload) {
        std::lock_guard guard(lock);
        if (name == "transfer-progress") events.push_back(std::move(payload));
    };
    std::string target = tmp / "stock/sea.mp4";
    std::promise<Result<void>> done;
    asio::co_spawn(rt.io(),
                   download_to_file(app, DownloadRequest{.transfer_id = "t3", .url = "https://files.test/file", .target = target}),
                   [&done](std::exception_ptr, Result<void> r) { done.set_value(std::move(r)); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto r = future.get();
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    std::lock_guard guard(lock);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), nlohmann::json({{"id", "t3"}, {"done", 600000}, {"total", 600000}}));
    EXPECT_EQ(read_text(target).size(), 600000u);
}

TEST(Download, RefusalsLeaveNothingBehind) {
    Seamed seamed;
    TempFolder tmp;
    struct Case {
        std::string url;
        std::uint64_t limit;
        std::string code;
        std::string message;
    } cases[] = {
        {"https://files.test/missing", kDownloadLimit, "invalid", "The download didn't start (404)."},
        {"https://files.test/to-local", kDownloadLimit, "invalid", "The download didn't start (302)."},
        {"https://files.test/huge", kDownloadLimit, "too_big", "Big files stay on this computer."},
        {"https://files.test/file", 1000, "too_big", "Big files stay on this computer."},
        {"https://private.test/file", kDownloadLimit, "invalid", "That link isn't allowed."},
        {"http://files.test/file", kDownloadLimit, "invalid", "That link isn't allowed."},
    };
    for (const auto& c : cases) {
        std::string target = tmp / "out/clip.mp4";
        auto r = download_to_file_blocking(DownloadRequest{.url = c.url, .target = target, .limit = c.limit}, {});
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(error_code(r.error()), c.code) << c.url;
        EXPECT_EQ(error_message(r.error()), c.message) << c.url;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.url;
        EXPECT_FALSE(std::filesystem::exists(partial_path(target))) << c.url;
    }
}

TEST(Download, CancellingARunningDownloadRemovesItsPartialFile) {
    Seamed seamed;
    TempFolder tmp;
    JobRegistry jobs;
    JobGuard guard = job_register(jobs, "download:t2");
    std::string target = tmp / "clip.mp4";
    std::promise<void> first_event;
    bool told = false;
    auto running = std::async(std::launch::async, [&] {
        return download_to_file_blocking(
            DownloadRequest{.transfer_id = "t2", .url = "https://files.test/stall", .target = target, .cancel = &guard},
            [&](std::uint64_t, std::uint64_t) {
                if (!told) {
                    told = true;
                    first_event.set_value();
                }
            });
    });
    ASSERT_EQ(first_event.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(std::filesystem::exists(partial_path(target)));
    EXPECT_TRUE(job_cancel(jobs, "download:t2"));
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    auto r = running.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_code(r.error()), "cancelled");
    EXPECT_FALSE(std::filesystem::exists(partial_path(target)));
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
