// A request that has arrived whole is answered whether or not its client has shut its sending side
// (as `nc -N` and many scripted clients do: they still read), before, while or after it waits for a
// thread; work for a client that reset its connection is not done: a stock search whose client
// reset while the search waited for a thread never reaches the library.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "service/service_harness.hpp"
#include "support/stand_in_http.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

using namespace service_test;

namespace {

// Lines the service has written as requests began to wait for a worker (the note of test builds).
int waits_begun(const RunningService& svc, const std::string& path) {
    const std::string note = "mirvane-service: waiting for a worker " + path + "\n";
    std::string log = svc.log();
    int count = 0;
    for (auto at = log.find(note); at != std::string::npos; at = log.find(note, at + 1)) ++count;
    return count;
}

// Sends the whole of `request` on a new connection from `from`, without ending it.
int send_request(int port, const char* from, const std::string& request) {
    int fd = connect_from(port, from);
    if (fd < 0) return -1;
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Ends a connection with a reset rather than a FIN, as a client that is killed or drops it does.
void reset(int fd) {
    linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

// The service's end of the connection `fd` (to `port` on loopback), as the system lists it: its
// socket's inode, once the service has accepted the connection and read all that was sent on it
// (nothing waits in its receive queue); 0 if that never comes.
std::uint64_t served_socket(int port, int fd) {
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0) return 0;
    std::uint64_t inode = 0;
    (void)test_support::wait_until([&] {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            // Addresses as the kernel holds them (network order, read as a number); ports in hex.
            unsigned local = 0, local_port = 0, remote = 0, remote_port = 0, state = 0;
            unsigned long sending = 0, received = 0, node = 0;
            if (std::sscanf(line.c_str(), " %*u: %x:%x %x:%x %x %lx:%lx %*x:%*x %*x %*u %*u %lu", &local, &local_port,
                            &remote, &remote_port, &state, &sending, &received, &node) != 8)
                continue;
            if (local_port != static_cast<unsigned>(port) || remote != own.sin_addr.s_addr ||
                remote_port != ntohs(own.sin_port))
                continue;
            if (node != 0 && received == 0) inode = node;
            return inode != 0;
        }
        return false;
    }, "the service to accept the connection and read what was sent");
    return inode;
}

// True once no descriptor of process `pid` is the socket `inode`: the service has closed it.
bool socket_closed(pid_t pid, std::uint64_t inode) {
    const std::string name = "socket:[" + std::to_string(inode) + "]";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code gone;  // a descriptor closed while the folder is read
        if (std::filesystem::read_symlink(entry.path(), gone).string() == name) return false;
    }
    return !ec;
}

// The lines the service has logged as answers went out ("METHOD /path status").
std::size_t answers_logged(const RunningService& svc) {
    static const std::regex answer("(^|\n)[A-Z]+ /[^ \n]* [0-9]{3}(?=\n)");
    std::string log = svc.log();
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), answer), std::sregex_iterator()));
}

std::string search(const std::string& query) {
    return "GET /api/stock/pexels/search?q=" + query + "&kind=video HTTP/1.1\r\nHost: x\r\n\r\n";
}

// What the client of a queued search does, and when.
enum class Moment {
    with_request,     // shuts its sending side with the request, before it waits for a thread
    while_waiting,    // once the search is known to wait for a thread
    at_the_library,   // once the search has a thread and is at the library
};
enum class Act { nothing, half_close, reset };

struct SearchCase {
    const char* name;
    Act act;
    Moment moment;
    bool answered;  // else never sent to the library
};

TEST(GoneClients, ASearchIsAnsweredWhateverSideItsClientShutAndDroppedOnlyWhenItsClientReset) {
    using test_support::StandInHttp;
    std::atomic<bool> release{false};
    std::atomic<bool> release_last{false};
    std::mutex seen_lock;
    std::vector<std::string> seen;
    StandInHttp library([&](const std::string& path, int fd, const std::atomic<bool>& stopping) {
        {
            std::lock_guard hold(seen_lock);
            seen.push_back(path);
        }
        auto& gate = path.find("q=last") != std::string::npos ? release_last : release;
        while (!gate && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StandInHttp::send_all(fd, StandInHttp::answer(500, "Oops", "{}"));
    });
    auto library_saw = [&](const std::string& query) {
        std::lock_guard hold(seen_lock);
        // The library is asked with the words as its own query parameter, whatever its name.
        const std::regex asked("[?&][a-z_]+=" + query + "(&|$)");
        return std::ranges::any_of(seen, [&](const std::string& p) { return std::regex_search(p, asked); });
    };
    test_support::TempFolder keys;
    test_support::write_text(keys / "keys.json", R"({"pexels": "k"})");
    RunningService svc({"--stock-keys", keys / "keys.json", "--stock-base",
                        "pexels=http://127.0.0.1:" + std::to_string(library.port()), "--stock-searches-per-minute",
                        "1000", "--test-note-holds", "on"});
    ASSERT_GT(svc.port(), 0) << svc.log();
    const int port = svc.port();
    const std::string path = "/api/stock/pexels/search";
    // Every thread for searches held at the library: sixteen, from sixteen addresses, a crowd that
    // every search below waits behind.
    struct Held {
        std::atomic<bool>& release;
        std::atomic<bool>& release_last;
        std::vector<std::thread> threads;
        ~Held() {
            release = true;
            release_last = true;
            for (auto& t : threads) t.join();
        }
    } held{release, release_last, {}};
    for (int i = 0; i < 16; ++i)
        held.threads.emplace_back([&, i] {
            std::string from = "127.0.40." + std::to_string(1 + i);
            (void)raw_exchange(port, search("held" + std::to_string(i)), from.c_str(), 60);
        });
    ASSERT_TRUE(test_support::wait_until([&] { return library.requests() >= 16; }, "16 searches at the library"));
    int waiting = 16;
    ASSERT_TRUE(test_support::wait_until([&] { return waits_begun(svc, path) >= waiting; }, "16 searches noted"));

    const SearchCase cases[] = {
        {"a plain client", Act::nothing, Moment::with_request, true},
        {"half-closed with its request", Act::half_close, Moment::with_request, true},
        {"half-closed while it waits for a thread", Act::half_close, Moment::while_waiting, true},
        {"reset while it waits for a thread", Act::reset, Moment::while_waiting, false},
        {"half-closed while the library has it", Act::half_close, Moment::at_the_library, true},
    };
    struct Queued {
        const SearchCase* c;
        std::string query;
        int fd;
    };
    std::vector<Queued> queued;
    int last = -1;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        bool at_library = c.moment == Moment::at_the_library;
        std::string query = at_library ? "last" : "case" + std::to_string(i);
        // Every case from an address of its own, but the one that resets, whose address then
        // queues one more search behind it: once that one is answered, the reset one's turn has
        // come and gone.
        std::string from = "127.0.41." + std::to_string(1 + i);
        int fd = send_request(port, from.c_str(), search(query));
        ASSERT_GE(fd, 0) << c.name;
        if (c.act == Act::half_close && c.moment == Moment::with_request) ::shutdown(fd, SHUT_WR);
        ++waiting;
        ASSERT_TRUE(test_support::wait_until([&] { return waits_begun(svc, path) >= waiting; },
                                             std::string("the search of ") + c.name + " to wait for a thread"))
            << svc.log();
        if (c.moment == Moment::while_waiting) {
            if (c.act == Act::half_close) ::shutdown(fd, SHUT_WR);
            if (c.act == Act::reset) {
                reset(fd);
                fd = -1;
                int after = send_request(port, from.c_str(), search("after-reset"));
                ASSERT_GE(after, 0);
                ++waiting;
                ASSERT_TRUE(test_support::wait_until([&] { return waits_begun(svc, path) >= waiting; },
                                                     "the search behind the reset one to wait"));
                queued.push_back({&c, "after-reset", after});
            }
        }
        if (at_library) last = static_cast<int>(queued.size());
        queued.push_back({&c, query, fd});
    }
    release = true;
    ASSERT_GE(last, 0);
    ASSERT_TRUE(test_support::wait_until([&] { return library_saw("last"); }, "the last search at the library"));
    ::shutdown(queued[last].fd, SHUT_WR);
    release_last = true;
    // The library fails each search, which the service answers as a failure of the library.
    for (const auto& q : queued) {
        if (q.fd < 0) continue;
        EXPECT_EQ(status_of(answer_of(q.fd)), 502) << q.c->name << " (" << q.query << ")\n" << svc.log();
    }
    for (auto& t : held.threads) t.join();
    held.threads.clear();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string query = cases[i].moment == Moment::at_the_library ? "last" : "case" + std::to_string(i);
        EXPECT_EQ(library_saw(query), cases[i].answered) << cases[i].name;
    }
}

// The cheap and the costly lanes, each asked by a client that shuts its sending side with its
// request: quiet, and beside a crowd that keeps their workers busy. Each is answered as a client
// that does not would be.
TEST(GoneClients, AHalfClosingClientIsAnsweredOnEveryLaneQuietAndBesideACrowd) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0) << svc.log();
    const int port = svc.port();
    auto post = [](const std::string& path, const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"discovery", "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"the sign-in page", "GET /account HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"a password sign-in", post("/account/sign-in", "email=nobody%40example.com&password=not+this+one"), 401},
        {"a token request", post("/oauth/token", form({{"client_id", kClientId}, {"grant_type", "authorization_code"},
                                                       {"code", "no-such-code"}, {"redirect_uri", kRedirect},
                                                       {"code_verifier", kVerifier}})),
         400},
    };
    int address = 0;
    auto ask = [&](const Case& c, bool half_close) {
        // Each sign-in for an account of its own, so that no account's own limit on failures is met.
        std::string request = c.request;
        if (auto at = request.find("nobody%40"); at != std::string::npos) {
            std::string who = "nobody" + std::to_string(address);
            request.replace(at, 6, who);
            auto length = request.find("Content-Length: ") + 16;
            request.replace(length, request.find('\r', length) - length,
                            std::to_string(request.size() - request.find("\r\n\r\n") - 4));
        }
        std::string from = "127.0.42." + std::to_string(1 + address++ % 250);
        int fd = send_request(port, from.c_str(), request);
        if (fd < 0) return -1;
        if (half_close) ::shutdown(fd, SHUT_WR);
        return status_of(answer_of(fd));
    };
    for (bool crowded : {false, true}) {
        std::atomic<bool> stop{false};
        std::atomic<int> crowd_answers{0};
        std::vector<std::thread> crowd;
        if (crowded)
            for (int i = 0; i < 12; ++i)
                crowd.emplace_back([&, i] {
                    std::string from = "127.0.43." + std::to_string(1 + i);
                    const Case& c = cases[i % 3 == 0 ? 2 : i % 3 == 1 ? 0 : 3];
                    std::string request = i % 3 == 0 ? post("/account/sign-in", "email=crowd%40example.com&password=no")
                                                     : c.request;
                    while (!stop)
                        if (status_of(raw_exchange(port, request, from.c_str(), 30)) > 0) ++crowd_answers;
                });
        // The crowd is at work before the first case is asked.
        if (crowded) {
            EXPECT_TRUE(test_support::wait_until([&] { return crowd_answers >= 24; }, "the crowd at work"));
        }
        for (const auto& c : cases)
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(ask(c, false), c.status) << c.name << (crowded ? ", beside a crowd" : "") << ", plain";
                EXPECT_EQ(ask(c, true), c.status) << c.name << (crowded ? ", beside a crowd" : "") << ", half-closed";
            }
        stop = true;
        for (auto& t : crowd) t.join();
    }
}


// A request whose client ends its sending side before the whole of it has come: the head cut
// short, or the body, read whole or spooled as an upload's, short of its declared length or inside
// a chunk. The client may still read, so each is told 400, as a truncated head always was. One
// whose client resets instead is closed unanswered, and the service goes on.
TEST(GoneClients, ARequestWhoseClientEndedItBeforeItWasWholeIsToldSo) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0) << svc.log();
    const std::string token = drive_tokens(svc)["access_token"];
    ASSERT_FALSE(token.empty());
    const std::string login_body = R"({"email":"nobody@example.com","password":"notthisone"})";
    ASSERT_EQ(login_body.size(), 54u);
    const std::string login = "POST /api/account/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Content-Length: 54\r\n\r\n";
    const std::string upload = "PUT /api/apps/v1/drive/files/cut.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                               token + "\r\nContent-Type: application/octet-stream\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        Act act;
        int status;  // 0: closed unanswered
    };
    const Case cases[] = {
        {"a head cut short", login.substr(0, 40), Act::half_close, 400},
        {"a login with 10 of its 54 body bytes", login + login_body.substr(0, 10), Act::half_close, 400},
        {"a login with none of its body", login, Act::half_close, 400},
        {"an upload with 10 of its 54 body bytes", upload + "Content-Length: 54\r\n\r\n" + login_body.substr(0, 10),
         Act::half_close, 400},
        {"an upload with none of its body", upload + "Content-Length: 54\r\n\r\n", Act::half_close, 400},
        {"a chunked upload cut inside a chunk", upload + "Transfer-Encoding: chunked\r\n\r\n36\r\n" + login_body.substr(0, 10),
         Act::half_close, 400},
        {"a login with 10 of its body bytes, then a reset", login + login_body.substr(0, 10), Act::reset, 0},
        {"an upload with 10 of its body bytes, then a reset",
         upload + "Content-Length: 54\r\n\r\n" + login_body.substr(0, 10), Act::reset, 0},
    };
    int address = 0;
    for (const auto& c : cases) {
        std::string from = "127.0.44." + std::to_string(1 + address++);
        int fd = send_request(svc.port(), from.c_str(), c.bytes);
        ASSERT_GE(fd, 0) << c.name;
        if (c.act == Act::reset) {
            // The reset comes once the service has read all that was sent, so that it comes while
            // the body is awaited; nothing was answered before it, and nothing is after: the
            // service's end is closed with no answer logged.
            std::uint64_t served = served_socket(svc.port(), fd);
            ASSERT_NE(served, 0u) << c.name << "\n" << svc.log();
            char early = 0;
            EXPECT_EQ(::recv(fd, &early, 1, MSG_DONTWAIT), -1) << c.name << ": answered before the reset";
            std::size_t logged = answers_logged(svc);
            reset(fd);
            ASSERT_TRUE(test_support::wait_until([&] { return socket_closed(svc.pid(), served); },
                                                 std::string("the service to close ") + c.name))
                << svc.log();
            EXPECT_EQ(answers_logged(svc), logged) << c.name << ": answered after the reset\n" << svc.log();
            continue;
        }
        ::shutdown(fd, SHUT_WR);
        std::string answer = answer_of(fd);
        EXPECT_EQ(status_of(answer), c.status) << c.name << ": " << answer << "\n" << svc.log();
    }
    // Nothing was written to the reset connections that could end the service.
    EXPECT_EQ(status_of(raw_exchange(svc.port(), "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n\r\n")),
              200)
        << svc.log();
    svc.stop();
    EXPECT_EQ(svc.log().find("AddressSanitizer"), std::string::npos) << svc.log();
}

}  // namespace
