// The account service under many clients at once: requests per second for discovery, a token
// refresh and a small drive read; then 10,000 slow or silent connections and 2,000 held relay
// polls while one client keeps making valid requests (every answer counted, p50/p99/max); then a
// 256 MiB header line and a request with 10,000 headers, with the service's peak memory growth;
// then 1,000 hostile connections at once (JSON nested 100,000 deep in /mcp and relay bodies, drive
// uploads trickling a byte a second, heads trickling a byte a second, relay answers of 4 MiB) while
// valid requests are timed; then, on a service of its own, 160 approval pages at once that name
// metadata documents which never answer, while other routes are timed. Before the slow connections,
// the relay's memory: 1,664 calls of 64 KiB fetched and never answered, 32 senders of 1 MiB /mcp
// bodies, 32 senders of 4 MiB answers to a call that does not exist, and all three at once, each
// with the service's peak memory and a valid request's latency. Last, each on a service of its own,
// crowds from many addresses, each connection opened again as soon as it is closed or answered:
// idle connections, whole sign-in heads whose bodies never come, held relay polls (with as many
// computers' credentials as the crowd's addresses are given in an hour), sign-in pages (also with a
// 30 KB header each), discovery requests, relay polls with one credential per address, release
// downloads never read, and twenty sign-ins with made-up e-mail addresses from each address;
// meanwhile a client times discovery, each time from a fresh address of its own (p50/p99/max), a
// real user signs in every 2 s from a fresh address, and the service's peak memory and the
// machine's load are printed.
//   bench_service_load [seconds per rate run, default 3] [connections, default 10000; 0: the rates only]
//                      [polls, default 2000]
//   bench_service_load crowd|body-crowd|poll-crowd|sign-in-crowd|page-crowd|big-page-crowd|discovery-crowd|
//                      poll-flood|download-crowd|search-crowd [connections, default 20000] [addresses, default 160]
//                      [seconds, default 60] (one crowd alone)
//   bench_service_load fresh-sign-in-crowd [connections, default 400] [IPv4 addresses, default 62500]
//                      [seconds, default 30] (sign-ins with made-up e-mails, each connection from the
//                      next address in turn, so that each asks about once; probes and a real sign-in)
//   bench_service_load many-addresses [IPv4 addresses, default 100000] [IPv6 /64s, default 1000000]
//                      (a service asked once from each of many IPv4 addresses: its peak memory and a
//                      fresh address's sign-in; then the password pool's queue driven in this process
//                      by as many /64s, each asking once: its memory and a fresh address's turn)
//   bench_service_load mixed-crowd [connections of each kind, default 5000] [addresses, default 40] [seconds, default 60]
//                      (held relay polls, idle connections, heads without bodies and downloads never read, at once)
//   bench_service_load spread-crowd [connections, default 39000] [seconds, default 60] (idle, one per address)
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "server/fair_pool.hpp"
#include "service/assistant_steps.hpp"
#include "service/idle_crowd.hpp"
#include "service/service_harness.hpp"
#include "support/stand_in_http.hpp"

using namespace service_test;
using Clock = std::chrono::steady_clock;

namespace {

// The service keeps at most 256 connections from one address: crowds of a thousand or more are
// spread over addresses of their own, as many outsiders would send them.
std::string spread(const char* prefix, std::size_t i) { return prefix + std::to_string(1 + i % 160); }

int connect_to(int port, bool blocking = true, const std::string& from = {}) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    if (!from.empty()) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &own.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && !(errno == EINPROGRESS && !blocking)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a fresh connection; the status, or 0 when no answer came within `limit_ms`.
int exchange(int port, const std::string& bytes, int limit_ms, std::string* body = nullptr, const std::string& from = {}) {
    int fd = connect_to(port, true, from);
    if (fd < 0) return 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    std::string answer;
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buf[16384];
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    if (body) {
        auto end = answer.find("\r\n\r\n");
        *body = end == std::string::npos ? std::string() : answer.substr(end + 4);
    }
    return std::atoi(answer.c_str() + 9);
}

std::string get(const std::string& path, const std::string& token = {}) {
    std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
    return r + "Connection: close\r\n\r\n";
}

std::string post_json_bytes(const std::string& path, const std::string& token, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
           token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string post_form_bytes(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

long status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Requests per second of `threads` clients, each making requests one after another for `seconds`.
template <class Make>
double rate(int threads, double seconds, Make make_request) {
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> workers;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            auto next = make_request(t);
            while (Clock::now() < end) {
                if (next()) ++done;
                else ++failed;
            }
        });
    for (auto& w : workers) w.join();
    if (failed > 0) std::printf("    (%ld requests failed)\n", failed.load());
    return static_cast<double>(done) / seconds;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

// Hostile payloads of every kind at once: 400 connections keep sending JSON nested far too deep (to
// /mcp's jsonrpc, params and arguments with an assistant's token, a relay answer and a call's
// params), 400 are drive uploads that trickle, 200 are heads that trickle; meanwhile a computer
// answers 35 calls with 4 MiB each.
void hostile(const RunningService& svc, const std::string& drive_access) {
    const int port = svc.port();
    const int kSenders = 400, kUploads = 400, kSlowHeads = 200;
    std::printf("\n%d hostile connections at once (%d deep JSON senders, %d slow uploads, %d slow heads)\n",
                kSenders + kUploads + kSlowHeads, kSenders, kUploads, kSlowHeads);
    std::string user = signup(svc, "hostile@example.com", "long enough")["access_token"];
    std::string assistant = assistant_tokens(svc, "assistant@example.com")["access_token"];
    std::string credential = json_of(svc.client().Post("/api/relay/devices", "", "application/json")).value("credential", "");
    std::string code = json_of(svc.client().Post("/api/relay/code", bearer(credential), "{}", "application/json")).value("code", "");
    std::string device =
        json_of(svc.client().Post("/api/relay/pair", bearer(user), Json{{"code", code}}.dump(), "application/json"))
            .value("deviceId", "");
    std::vector<std::string> calls;
    for (int i = 0; i < 35; ++i)
        calls.push_back(json_of(svc.client().Post("/api/relay/calls", bearer(user),
                                                  Json{{"deviceId", device}, {"method", "project.get"}}.dump(),
                                                  "application/json"))
                            .value("id", ""));
    for (std::size_t taken = 0; taken < calls.size();) {
        auto r = svc.client().Get("/api/relay/next", bearer(credential));
        std::size_t got = r ? json_of(r)["calls"].size() : 0;
        if (got == 0) break;
        taken += got;
    }

    const std::string deep(100000, '[');
    const std::string deep_end(100000, ']');
    const std::string small_deep = std::string(30000, '[') + std::string(30000, ']');
    const std::vector<std::string> payloads = {
        post_json_bytes("/mcp", assistant, R"({"id":1,"method":"tools/list","jsonrpc":)" + deep + deep_end + "}"),
        post_json_bytes("/mcp", assistant,
                        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + deep + deep_end + "}"),
        post_json_bytes("/mcp", assistant,
                        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"project.get","arguments":)" +
                            deep + deep_end + "}}"),
        post_json_bytes("/api/relay/answer", credential, R"({"id":"x","answer":)" + deep + deep_end + "}"),
        post_json_bytes("/api/relay/calls", user, R"({"deviceId":")" + device + R"(","method":"m","params":)" + small_deep + "}"),
    };

    long rss_before = status_kib(svc.pid(), "VmRSS:");
    reset_peak(svc.pid());
    std::atomic<bool> running{true};
    std::atomic<long> refused{0}, other{0};
    // Each sender sends one deep payload after another.
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&, t] {
            for (std::size_t k = static_cast<std::size_t>(t); running; ++k) {
                int status = exchange(port, payloads[k % payloads.size()], 20000, nullptr,
                                      spread("127.0.9.", static_cast<std::size_t>(t)));
                (status == 400 ? refused : other)++;
                // A pause, so that the senders' own threads do not starve everything on the
                // machine of CPU: the payloads are to load the service, not the bench.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
    // Uploads that declare 1 GB and send a byte a second, and heads that never end, a byte a second.
    std::vector<int> uploads;
    for (int i = 0; i < kUploads; ++i) {
        int fd = connect_to(port, true, spread("127.0.10.", static_cast<std::size_t>(i)));
        if (fd < 0) break;
        std::string head = "PUT /api/apps/v1/drive/files/slow" + std::to_string(i) +
                           ".bin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + drive_access +
                           "\r\nContent-Length: 1000000000\r\n\r\n";
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        uploads.push_back(fd);
    }
    for (int i = 0; i < kSlowHeads; ++i) {
        int fd = connect_to(port, true, spread("127.0.11.", static_cast<std::size_t>(i)));
        if (fd < 0) break;
        std::string head = "GET /.well-known/openid-configuration HTTP/1.1\r\nX-Slow: ";
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        uploads.push_back(fd);
    }
    std::thread trickle([&] {
        while (running) {
            for (int fd : uploads) (void)::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The computer answers every call with 4 MiB, as a hostile program could.
    std::thread answers([&] {
        std::string big(4 * 1024 * 1024 - 200, 'a');
        for (const auto& id : calls) {
            if (!running) break;
            (void)exchange(port, post_json_bytes("/api/relay/answer", credential,
                                                 Json{{"id", id}, {"answer", {{"ok", true}, {"result", big}}}}.dump()),
                           20000);
        }
    });

    std::vector<double> latencies;
    int asked = 0, answered = 0;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        auto start = Clock::now();
        int status = (asked % 2 == 0) ? exchange(port, get("/.well-known/openid-configuration"), 5000)
                                      : exchange(port, get("/api/apps/v1/drive/files/small.json", drive_access), 5000);
        ++asked;
        if (status == 200) {
            ++answered;
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    long peak = status_kib(svc.pid(), "VmHWM:");
    running = false;
    for (auto& t : senders) t.join();
    trickle.join();
    answers.join();
    for (int fd : uploads) ::close(fd);
    bool alive = ::kill(svc.pid(), 0) == 0 && exchange(port, get("/.well-known/openid-configuration"), 5000) == 200;
    std::printf("  deep JSON bodies: %ld refused with 400, %ld answered otherwise or not at all\n", refused.load(),
                other.load());
    std::printf("  valid requests: %d of %d answered; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", answered, asked,
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    std::printf("  service memory: %ld MiB before, peak %ld MiB; %s afterwards\n", rss_before / 1024, peak / 1024,
                alive ? "still answering" : "NOT ANSWERING");
}

// ---- Relay memory: calls and answers held in memory, and large bodies parsed at once ----

// A JSON array of `bytes` bytes of "[]" elements: the kind of text whose parsed tree is largest.
std::string empty_arrays(std::size_t bytes) {
    std::string out = "[";
    while (out.size() + 4 < bytes) out += "[],";
    out += "[]]";
    return out;
}

// An account of its own from address `from` (sign-ups are counted per address), with `computers`
// computers paired to it: the site token and each computer's credential and device id.
struct RelayAccount {
    std::string user;
    std::vector<std::pair<std::string, std::string>> computers;  // credential, device
};

// A JSON POST from the client address `from`; the answer's body as JSON.
Json post_from(const RunningService& svc, const std::string& path, const std::string& token, const Json& body,
               const char* from) {
    std::string answer = raw_exchange(svc.port(), post_json_bytes(path, token, body.dump()), from);
    auto end = answer.find("\r\n\r\n");
    return Json::parse(end == std::string::npos ? "{}" : answer.substr(end + 4), nullptr, false);
}

RelayAccount relay_account(const RunningService& svc, const std::string& email, const char* from, int computers) {
    RelayAccount account;
    account.user = post_from(svc, "/api/account/signup", "",
                             {{"email", email}, {"password", "long enough"}, {"name", "M"}, {"device", "Bench"},
                              {"deviceId", "urn:uuid:00000000-0000-4000-8000-000000000001"}},
                             from)
                       .value("access_token", "");
    for (int i = 0; i < computers; ++i) {
        std::string credential = post_from(svc, "/api/relay/devices", "", Json::object(), from).value("credential", "");
        std::string code = post_from(svc, "/api/relay/code", credential, Json::object(), from).value("code", "");
        std::string device = post_from(svc, "/api/relay/pair", account.user, {{"code", code}}, from).value("deviceId", "");
        account.computers.emplace_back(credential, device);
    }
    return account;
}

struct Tally {
    std::mutex lock;
    std::map<int, long> statuses;
    void add(int status) {
        std::lock_guard hold(lock);
        ++statuses[status];
    }
    std::string text() {
        std::lock_guard hold(lock);
        std::string out;
        for (auto [status, count] : statuses)
            out += (out.empty() ? "" : ", ") + std::to_string(count) + " x " + (status ? std::to_string(status) : "none");
        return out;
    }
};

// 1,664 calls of 64 KiB params queued for 16 computers of 8 accounts, each fetched and never
// answered, by 8 threads at once.
void fetched_calls_attack(const RunningService& svc, const std::vector<RelayAccount>& accounts, std::atomic<bool>& running,
                          Tally& tally) {
    const int port = svc.port();
    std::vector<std::thread> threads;
    for (const RelayAccount& account : accounts)
        threads.emplace_back([&, port] {
            const std::string params = Json{{"text", std::string(63 * 1024, 'p')}}.dump();
            for (int i = 0; i < 208 && running; ++i) {
                const auto& [credential, device] = account.computers[static_cast<std::size_t>(i) % account.computers.size()];
                std::string body = R"({"deviceId":")" + device + R"(","method":"project.get","params":)" + params + "}";
                tally.add(exchange(port, post_json_bytes("/api/relay/calls", account.user, body), 10000));
                if (i % 16 == 15)
                    for (const auto& [each, unused] : account.computers) (void)exchange(port, get("/api/relay/next", each), 10000);
            }
        });
    for (auto& t : threads) t.join();
}

// 32 senders of 1 MiB /mcp bodies, one after another: tool calls whose arguments and tool lists
// whose params are a megabyte of empty arrays. A tool call is held until the computer answers, so
// each sender lets go after three seconds and sends the next.
void mcp_bodies_attack(const RunningService& svc, const std::string& assistant, std::atomic<bool>& running, Tally& tally) {
    const int port = svc.port();
    const std::string junk = empty_arrays(1024 * 1024 - 200);
    const std::string bodies[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"project_summary","arguments":{"x":)" + junk + "}}}",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"x":)" + junk + "}}",
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t)
        threads.emplace_back([&, t] {
            for (int k = t; running; ++k) tally.add(exchange(port, post_json_bytes("/mcp", assistant, bodies[k % 2]), 3000));
        });
    for (auto& th : threads) th.join();
}

// 32 senders of 4 MiB answers to a call that does not exist, one after another: half with the
// credential of a computer that has no call waiting, half with one that has (whose bodies are
// read, then refused).
void answers_attack(const RunningService& svc, const std::string& idle_credential, const std::string& busy_credential,
                    std::atomic<bool>& running, Tally& tally) {
    const int port = svc.port();
    const std::string body = R"({"answer":)" + empty_arrays(4 * 1024 * 1024 - 100) + R"(,"id":"no-such-call"})";
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t)
        threads.emplace_back([&, t] {
            const std::string request = post_json_bytes("/api/relay/answer", t % 2 ? busy_credential : idle_credential, body);
            while (running) tally.add(exchange(port, request, 30000));
        });
    for (auto& th : threads) th.join();
}

// Runs `attacks` at once for `seconds` (or until they end) while a client makes a valid request
// every 20 ms; prints the service's peak memory, its memory afterwards and the requests' latency.
void under_attack(const RunningService& svc, const std::string& name, const std::string& drive_access, int seconds,
                  const std::vector<std::function<void(std::atomic<bool>&)>>& attacks) {
    const int port = svc.port();
    long rss_before = status_kib(svc.pid(), "VmRSS:");
    reset_peak(svc.pid());
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (const auto& attack : attacks) threads.emplace_back([&] { attack(running); });
    std::vector<double> latencies;
    int asked = 0, answered = 0;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        auto start = Clock::now();
        int status = (asked % 2 == 0) ? exchange(port, get("/.well-known/openid-configuration"), 5000)
                                      : exchange(port, get("/api/apps/v1/drive/files/small.json", drive_access), 5000);
        ++asked;
        if (status == 200) {
            ++answered;
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    running = false;
    for (auto& t : threads) t.join();
    long peak = status_kib(svc.pid(), "VmHWM:");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long after = status_kib(svc.pid(), "VmRSS:");
    std::printf("  %s\n", name.c_str());
    std::printf("    valid requests: %d of %d answered; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", answered, asked,
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    std::printf("    service memory: %ld MiB before, peak %ld MiB, %ld MiB 2 s after\n", rss_before / 1024, peak / 1024,
                after / 1024);
}

void relay_memory(const RunningService& svc, const std::string& drive_access) {
    std::printf("\nrelay memory: calls fetched and never answered, 1 MiB /mcp bodies, 4 MiB answers to no call\n");
    // Accounts are made from addresses of their own: sign-ups are counted per address.
    auto accounts_for = [&](const std::string& round, int first_address) {
        std::vector<RelayAccount> accounts;
        for (int i = 0; i < 8; ++i) {
            std::string from = "127.0.1." + std::to_string(first_address + i);
            accounts.push_back(relay_account(svc, "mem" + round + std::to_string(i) + "@example.com", from.c_str(), 2));
        }
        return accounts;
    };
    std::string assistant = assistant_tokens(svc, "memory-assistant@example.com")["access_token"];
    {
        // The assistant's user links a computer, so its tool calls are queued.
        std::string credential = json_of(svc.client().Post("/api/relay/devices", "", "application/json")).value("credential", "");
        std::string code = json_of(svc.client().Post("/api/relay/code", bearer(credential), "{}", "application/json")).value("code", "");
        Json link = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                     {"params", {{"name", "link_mirvane"}, {"arguments", {{"code", code}}}}}};
        (void)exchange(svc.port(), post_json_bytes("/mcp", assistant, link.dump()), 10000);
    }
    std::string idle = json_of(svc.client().Post("/api/relay/devices", "", "application/json")).value("credential", "");
    RelayAccount waiting = relay_account(svc, "waiting@example.com", "127.0.2.1", 1);
    const auto& [busy, busy_device] = waiting.computers[0];
    (void)svc.client().Post("/api/relay/calls", bearer(waiting.user),
                            Json{{"deviceId", busy_device}, {"method", "project.get"}}.dump(), "application/json");
    (void)exchange(svc.port(), get("/api/relay/next", busy), 30000);

    Tally calls, bodies, answers;
    auto accounts = accounts_for("a", 1);
    under_attack(svc, "1,664 calls of 64 KiB fetched and never answered (8 accounts, 16 computers)", drive_access, 20,
                 {[&](std::atomic<bool>& running) { fetched_calls_attack(svc, accounts, running, calls); }});
    std::printf("    calls: %s\n", calls.text().c_str());
    under_attack(svc, "32 senders of 1 MiB /mcp bodies", drive_access, 10,
                 {[&](std::atomic<bool>& running) { mcp_bodies_attack(svc, assistant, running, bodies); }});
    std::printf("    bodies: %s\n", bodies.text().c_str());
    under_attack(svc, "32 senders of 4 MiB answers to no call", drive_access, 10,
                 {[&](std::atomic<bool>& running) { answers_attack(svc, idle, busy, running, answers); }});
    std::printf("    answers: %s\n", answers.text().c_str());
    Tally all_calls, all_bodies, all_answers;
    auto more = accounts_for("b", 11);
    under_attack(svc, "all three at once", drive_access, 20,
                 {[&](std::atomic<bool>& running) { fetched_calls_attack(svc, more, running, all_calls); },
                  [&](std::atomic<bool>& running) { mcp_bodies_attack(svc, assistant, running, all_bodies); },
                  [&](std::atomic<bool>& running) { answers_attack(svc, idle, busy, running, all_answers); }});
    std::printf("    calls: %s\n    bodies: %s\n    answers: %s\n", all_calls.text().c_str(), all_bodies.text().c_str(),
                all_answers.text().c_str());
}

// ---- Slow metadata documents -------------------------------------------------------------------

// `pages` approval pages at once, each naming a metadata document on a server that never answers,
// each page sent again as soon as it is answered, for `seconds`; meanwhile one client asks for
// discovery and a drive read in turn, 50 times a second. Each page comes from an address of its own
// (127.0.1.x), as a crowd of outsiders would send them.
void slow_documents(int pages, double seconds) {
    SilentStandIn stand_in;
    RunningService svc({"--loopback-host", "slow.test=" + std::to_string(stand_in.port())});
    if (svc.port() == 0) {
        std::fprintf(stderr, "the service did not start\n");
        return;
    }
    const int port = svc.port();
    std::string access = drive_tokens(svc, "slow-documents@example.com")["access_token"];
    (void)svc.client().Put("/api/apps/v1/drive/files/small.json", bearer(access), std::string(1024, 'x'),
                           "application/octet-stream");
    std::printf("\n%d approval pages at once naming metadata documents that never answer, %.0f s\n", pages, seconds);
    std::atomic<bool> running{true};
    std::mutex lock;
    std::map<int, long> statuses;
    std::atomic<long> next_document{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < pages; ++i)
        senders.emplace_back([&, i] {
            std::string from = "127.0.1." + std::to_string(1 + i % 250);
            while (running) {
                std::string path = assistant_authorize_path(
                    svc, {.client_id = "https://slow.test/c" + std::to_string(next_document++) + ".json"});
                std::string answer = raw_exchange(port, get(path), from.c_str());
                int status = answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
                std::lock_guard hold(lock);
                ++statuses[status];
            }
        });
    std::vector<double> latencies;
    int asked = 0, answered = 0;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        auto start = Clock::now();
        int status = (asked % 2 == 0) ? exchange(port, get("/.well-known/openid-configuration"), 20000)
                                      : exchange(port, get("/api/apps/v1/drive/files/small.json", access), 20000);
        ++asked;
        if (status == 200) {
            ++answered;
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int held = stand_in.held();
    running = false;
    stand_in.release();
    for (auto& t : senders) t.join();
    std::printf("  probes (discovery, drive read): %d of %d answered; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                answered, asked, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    std::printf("  document fetches held at the end: %d\n  approval pages answered:", held);
    for (auto [status, count] : statuses) {
        if (status == 0) std::printf(" %ld not within 10 s;", count);
        else std::printf(" %ld with %d;", count, status);
    }
    std::printf("\n");
}

// ---- Crowds that reopen every connection as soon as the service closes or answers it ------------

// What each connection of a crowd says before it falls silent.
enum class CrowdKind {
    idle,        // nothing
    bodies,      // a whole sign-in head that promises a body of 100 bytes, and no body
    polls,       // a held relay poll, with a computer's credential
    sign_ins,    // a whole sign-in with a made-up e-mail address
    pages,       // a sign-in page (GET /oauth/authorize)
    big_pages,   // a sign-in page with a header of 30 KB
    discovery,   // GET /.well-known/openid-configuration
    poll_flood,  // a relay poll, with one computer's credential per address
    downloads,   // a release download (64 MiB) that is never read
    searches,    // a stock search with no account, from a library that answers in 1 s
};

const char* crowd_name(CrowdKind kind) {
    switch (kind) {
        case CrowdKind::idle: return "idle connections";
        case CrowdKind::bodies: return "whole heads without their bodies (POST /api/account/login, Content-Length: 100)";
        case CrowdKind::polls: return "held relay polls (GET /api/relay/next)";
        case CrowdKind::sign_ins: return "sign-ins with made-up e-mail addresses (POST /api/account/login)";
        case CrowdKind::pages: return "sign-in pages (GET /oauth/authorize)";
        case CrowdKind::big_pages: return "sign-in pages with a 30 KB header (GET /oauth/authorize)";
        case CrowdKind::discovery: return "discovery requests (GET /.well-known/openid-configuration)";
        case CrowdKind::poll_flood: return "relay polls, one computer's credential per address (GET /api/relay/next)";
        case CrowdKind::downloads: return "release downloads of 64 MiB never read (GET /api/releases/files/...)";
        case CrowdKind::searches: return "stock searches with no account, the library answering in 1 s (GET /api/stock/pexels/search)";
    }
    return "";
}

// Runs a share of the crowd in a child process of its own, whose descriptors are its own: a process
// may open no more than the limit it was given, and the probes below need descriptors too. The
// child writes how many of its connections were closed and reopened, how many could not be begun,
// and how many the service answered with 200 and with another status, once `seconds` have passed.
struct CrowdProcess {
    pid_t pid = -1;
    int report = -1;
};

CrowdProcess start_crowd(int port, std::vector<std::string> addresses, int per_address, double seconds,
                         IdleCrowd::Greeting greeting, bool reads) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        long counts[4] = {0, 0, 0, 0};
        {
            IdleCrowd crowd(port, std::move(addresses), per_address, std::move(greeting), reads);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            counts[0] = crowd.reopened();
            counts[1] = crowd.failed();
            counts[2] = crowd.answered_200();
            counts[3] = crowd.answered_otherwise();
        }
        (void)::write(out[1], counts, sizeof counts);
        ::_exit(0);
    }
    ::close(out[1]);
    return {pid, out[0]};
}

// Computers' credentials for a poll crowd: as many as the service gives each of `addresses` in an
// hour (60), asked for from those addresses, at most `wanted` in all.
std::vector<std::string> crowd_credentials(int port, const std::vector<std::string>& addresses, std::size_t wanted) {
    std::vector<std::string> out;
    std::mutex lock;
    std::vector<std::thread> askers;
    std::atomic<std::size_t> next{0};
    for (int t = 0; t < 8; ++t)
        askers.emplace_back([&] {
            for (std::size_t a; (a = next++) < addresses.size();)
                for (int i = 0; i < 60; ++i) {
                    {
                        std::lock_guard hold(lock);
                        if (out.size() >= wanted) return;
                    }
                    std::string body;
                    if (exchange(port, post_json_bytes("/api/relay/devices", "", ""), 5000, &body, addresses[a]) != 200)
                        break;
                    auto credential = Json::parse(body, nullptr, false).value("credential", "");
                    std::lock_guard hold(lock);
                    out.push_back(credential);
                }
        });
    for (auto& t : askers) t.join();
    return out;
}

// `connections` connections of each of `kinds` spread over the loopback addresses `all`, each
// opened again the moment the service closes or answers it, for `seconds`; meanwhile a client asks
// for discovery every 20 ms, each time from another address of its own (127.0.3.x). The crowd runs
// in child processes of at most 8,000 connections each, so that it can outnumber the descriptors the
// service was given.
void crowd(const std::vector<CrowdKind>& kinds, int connections, const std::vector<std::string>& all, double seconds) {
    auto has = [&](CrowdKind kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); };
    const int addresses = static_cast<int>(all.size());
    // Downloads need a release: a package of 64 MiB (sparse, so quick to make).
    test_support::TempFolder releases;
    {
        std::ofstream(releases / "m.AppImage");
        std::filesystem::resize_file(releases / "m.AppImage", 64 * 1024 * 1024);
    }
    std::vector<std::string> options = {"--relay-hold-seconds", "25"};
    if (has(CrowdKind::downloads)) options.insert(options.end(), {"--releases", releases.path()});
    // A stock library that takes a second over every search, and then has nothing.
    test_support::StandInHttp library([](const std::string&, int fd, const std::atomic<bool>& stopping) {
        for (int i = 0; i < 100 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        test_support::StandInHttp::send_all(
            fd, test_support::StandInHttp::answer(200, "OK", R"({"page": 1, "per_page": 20, "total_results": 0, "videos": []})",
                                                  "Content-Type: application/json\r\n"));
    });
    test_support::TempFolder keys;
    if (has(CrowdKind::searches)) {
        std::ofstream(keys / "keys.json") << R"({"pexels": "k"})";
        options.insert(options.end(), {"--stock-keys", keys / "keys.json", "--stock-base",
                                       "pexels=http://127.0.0.1:" + std::to_string(library.port())});
    }
    RunningService svc(options);
    if (svc.port() == 0) {
        std::fprintf(stderr, "the service did not start\n");
        return;
    }
    const int port = svc.port();
    long service_limit = -1;
    {
        std::ifstream in("/proc/" + std::to_string(svc.pid()) + "/limits");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Max open files", 0) == 0) service_limit = std::atol(line.c_str() + 26);
    }
    int per_address = std::max(1, connections / std::max(1, addresses));
    int processes = std::max(1, (addresses * per_address + 7999) / 8000);
    std::string names;
    for (CrowdKind kind : kinds) names += (names.empty() ? "" : ", ") + std::string(crowd_name(kind));
    std::printf("\n%d each of %s from %d addresses, reopened when closed or answered, %.0f s (the service's "
                "descriptor limit %ld)\n",
                per_address * addresses, names.c_str(), addresses, seconds, service_limit);
    // A real user, who signs in now and then from an address of their own while the crowd runs.
    const std::string real_sign_in = post_json_bytes(
        "/api/account/login", "", Json{{"email", "real@example.com"}, {"password", "correct horse"}}.dump());
    (void)post_from(svc, "/api/account/signup", "", {{"email", "real@example.com"}, {"password", "correct horse"}},
                    "127.0.13.1");
    std::vector<std::string> credentials;
    if (has(CrowdKind::poll_flood)) {
        for (const auto& address : all) {
            std::string body;
            if (exchange(port, post_json_bytes("/api/relay/devices", "", ""), 5000, &body, address) == 200)
                credentials.push_back(Json::parse(body, nullptr, false).value("credential", ""));
        }
        std::printf("  %zu computers' credentials, one from each address; each address polls with its own\n",
                    credentials.size());
        if (credentials.size() != all.size()) return;
    }
    if (has(CrowdKind::polls)) {
        credentials = crowd_credentials(port, all, static_cast<std::size_t>(per_address * addresses));
        std::printf("  %zu computers' credentials, asked for from the crowd's addresses (60 an hour each); connection i "
                    "polls with credential i mod %zu\n",
                    credentials.size(), credentials.size());
        if (credentials.empty()) return;
    }
    long rss_before = status_kib(svc.pid(), "VmRSS:");
    reset_peak(svc.pid());
    std::vector<CrowdProcess> crowds;
    const std::string body_head =
        "POST /api/account/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
    for (CrowdKind kind : kinds)
    for (int p = 0; p < processes; ++p) {
        std::vector<std::string> share;
        std::vector<std::size_t> numbers;  // each address's place in `all`
        for (std::size_t i = static_cast<std::size_t>(p); i < all.size(); i += static_cast<std::size_t>(processes)) {
            share.push_back(all[i]);
            numbers.push_back(i);
        }
        IdleCrowd::Greeting greeting;
        if (kind == CrowdKind::bodies) greeting = [body_head](std::size_t) { return body_head; };
        if (kind == CrowdKind::sign_ins)
            greeting = [p, made = std::make_shared<long>(0)](std::size_t slot) {
                std::string email = "nobody" + std::to_string(p) + "-" + std::to_string(slot) + "-" +
                                    std::to_string((*made)++) + "@example.com";
                return post_json_bytes("/api/account/login", "", Json{{"email", email}, {"password", "guess"}}.dump());
            };
        if (kind == CrowdKind::pages || kind == CrowdKind::big_pages) {
            std::string page = "GET " + authorize_query() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            if (kind == CrowdKind::big_pages) page += "X-Pad: " + std::string(30000, 'a') + "\r\n";
            page += "\r\n";
            greeting = [page](std::size_t) { return page; };
        }
        if (kind == CrowdKind::discovery) greeting = [](std::size_t) { return get("/.well-known/openid-configuration"); };
        if (kind == CrowdKind::downloads) greeting = [](std::size_t) { return get("/api/releases/files/m.AppImage"); };
        if (kind == CrowdKind::searches)
            greeting = [made = std::make_shared<long>(0)](std::size_t) {
                return get("/api/stock/pexels/search?q=sea" + std::to_string((*made)++) + "&kind=video");
            };
        if (kind == CrowdKind::poll_flood)
            greeting = [&credentials, numbers, per_address](std::size_t slot) {
                return get("/api/relay/next", credentials[numbers[slot / static_cast<std::size_t>(per_address)]]);
            };
        if (kind == CrowdKind::polls)
            greeting = [&credentials, numbers, per_address](std::size_t slot) {
                std::size_t connection = numbers[slot / static_cast<std::size_t>(per_address)] *
                                             static_cast<std::size_t>(per_address) +
                                         slot % static_cast<std::size_t>(per_address);
                return get("/api/relay/next", credentials[connection % credentials.size()]);
            };
        crowds.push_back(start_crowd(port, share, per_address, seconds, greeting, kind != CrowdKind::downloads));
    }
    std::vector<double> sign_ins;
    std::map<std::string, int> sign_in_outcomes;
    std::atomic<bool> crowding{true};
    std::thread real_user([&] {
        for (int n = 0; crowding; ++n) {
            for (int i = 0; i < 20 && crowding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!crowding) break;
            std::string from = "127.0.12." + std::to_string(1 + n % 250);
            auto start = Clock::now();
            std::string answer = raw_exchange(port, real_sign_in, from.c_str(), 20);
            if (answer.rfind("HTTP/1.1 200", 0) == 0)
                sign_ins.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            else
                ++sign_in_outcomes[answer.empty() ? "closed without a word" : answer.substr(0, 12)];
        }
    });
    std::vector<double> latencies;
    std::map<std::string, int> outcomes;
    int asked = 0, answered = 0;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        auto start = Clock::now();
        std::string from = "127.0.3." + std::to_string(1 + asked % 250);
        std::string answer = raw_exchange(port, get("/.well-known/openid-configuration"), from.c_str(), 20);
        ++asked;
        if (answer.rfind("HTTP/1.1 200", 0) == 0) {
            ++answered;
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            ++outcomes[answer.empty() ? "closed without a word" : answer.substr(0, 12)];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    crowding = false;
    real_user.join();
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    long peak = status_kib(svc.pid(), "VmHWM:");
    long reopened = 0, failed = 0, ok = 0, other = 0;
    for (const auto& c : crowds) {
        long counts[4] = {0, 0, 0, 0};
        if (c.report >= 0 && ::read(c.report, counts, sizeof counts) == static_cast<ssize_t>(sizeof counts)) {
            reopened += counts[0];
            failed += counts[1];
            ok += counts[2];
            other += counts[3];
        }
        if (c.report >= 0) ::close(c.report);
        if (c.pid > 0) ::waitpid(c.pid, nullptr, 0);
    }
    int slow = static_cast<int>(std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms > 1000; }));
    std::printf("  probes from fresh addresses: %d of %d answered 200; p50 %.1f ms, p99 %.1f ms, max %.1f ms; %d over 1 s\n",
                answered, asked, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0), slow);
    for (const auto& [outcome, count] : outcomes) std::printf("    %d probes: %s\n", count, outcome.c_str());
    std::printf("  a real user's sign-ins, each from a fresh address every 2 s: %zu answered 200; p50 %.1f ms, max %.1f ms\n",
                sign_ins.size(), percentile(sign_ins, 0.5), percentile(sign_ins, 1.0));
    for (const auto& [outcome, count] : sign_in_outcomes) std::printf("    %d sign-ins: %s\n", count, outcome.c_str());
    processes *= static_cast<int>(kinds.size());
    std::printf("  crowd (%d processes): %ld connections ended by the service and reopened (%ld answered 200, %ld with "
                "another status, the rest closed), %ld could not be begun\n",
                processes, reopened, ok, other, failed);
    std::printf("  service memory: %ld MiB before, peak %ld MiB\n", rss_before / 1024, peak / 1024);
    std::printf("  machine load at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (has(CrowdKind::searches)) {
        // What was under way when the crowd left may still finish; nothing after that.
        int at_end = library.requests();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        int settled = library.requests();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::printf("  the library was asked %d times during the crowd, %d in the 2 s after it left, %d in the 30 s after "
                    "that\n",
                    at_end, settled - at_end, library.requests() - settled);
    }
    // A sanitized service reports what it finds in its log, and ends at the first.
    std::string log = svc.log();
    bool found = log.find("AddressSanitizer") != std::string::npos || log.find("runtime error:") != std::string::npos;
    std::printf("  the service %s\n", found ? "REPORTED A MEMORY ERROR OR UNDEFINED BEHAVIOUR (see its log)"
                                          : ::kill(svc.pid(), 0) == 0 ? "ran to the end, with nothing in its log"
                                                                      : "HAS ENDED");
}

void crowd(CrowdKind kind, int connections, int addresses, double seconds) {
    crowd(std::vector{kind}, connections, loopback_addresses("127.0.4.", 1, addresses), seconds);
}

// `count` addresses of 127.4.0.0/16 and on, no two alike: more addresses than a /24 holds.
std::vector<std::string> spread_addresses(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("127." + std::to_string(4 + i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                      std::to_string(1 + i % 250));
    return out;
}

// Sign-ins with made-up e-mail addresses from `connections` connections at once, each from the
// next of `addresses` IPv4 loopback addresses in turn (127.64.0.0 on), so that each address asks
// about once; meanwhile discovery is timed from fresh addresses every 20 ms, and a real user signs
// in every 2 s, each time from a fresh address of its own.
void fresh_sign_in_crowd(int connections, long addresses, double seconds) {
    RunningService svc;
    if (svc.port() == 0) {
        std::fprintf(stderr, "the service did not start\n");
        return;
    }
    const int port = svc.port();
    const std::string real_sign_in = post_json_bytes(
        "/api/account/login", "", Json{{"email", "real@example.com"}, {"password", "correct horse"}}.dump());
    (void)post_from(svc, "/api/account/signup", "", {{"email", "real@example.com"}, {"password", "correct horse"}},
                    "127.0.13.1");
    long rss_before = status_kib(svc.pid(), "VmRSS:");
    reset_peak(svc.pid());
    std::printf("\nsign-ins with made-up e-mail addresses from %d connections at once over %ld IPv4 addresses, %.0f s\n",
                connections, addresses, seconds);
    std::atomic<bool> crowding{true};
    std::atomic<long> next{0}, asked{0};
    std::vector<std::thread> crowd;
    for (int c = 0; c < connections; ++c)
        crowd.emplace_back([&] {
            while (crowding) {
                long i = next++ % addresses;
                std::string from = "127." + std::to_string(64 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                                   std::to_string(i % 256);
                std::string email = "nobody" + std::to_string(asked++) + "@example.com";
                (void)raw_exchange(port, post_json_bytes("/api/account/login", "", Json{{"email", email}, {"password", "guess"}}.dump()),
                                   from.c_str(), 20);
            }
        });
    std::vector<double> sign_ins;
    std::map<std::string, int> sign_in_outcomes;
    std::thread real_user([&] {
        for (int n = 0; crowding; ++n) {
            for (int i = 0; i < 20 && crowding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!crowding) break;
            std::string from = "127.0.12." + std::to_string(1 + n % 250);
            auto start = Clock::now();
            std::string answer = raw_exchange(port, real_sign_in, from.c_str(), 20);
            if (answer.rfind("HTTP/1.1 200", 0) == 0)
                sign_ins.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            else
                ++sign_in_outcomes[answer.empty() ? "closed without a word" : answer.substr(0, 12)];
        }
    });
    std::vector<double> latencies;
    std::map<std::string, int> outcomes;
    int probes = 0;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        auto start = Clock::now();
        std::string from = "127.0.3." + std::to_string(1 + probes % 250);
        std::string answer = raw_exchange(port, get("/.well-known/openid-configuration"), from.c_str(), 20);
        ++probes;
        if (answer.rfind("HTTP/1.1 200", 0) == 0)
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        else
            ++outcomes[answer.empty() ? "closed without a word" : answer.substr(0, 12)];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    crowding = false;
    real_user.join();
    for (auto& t : crowd) t.join();
    std::printf("  the crowd's sign-ins: %ld\n", asked.load());
    std::printf("  probes from fresh addresses: %zu of %d answered 200; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                latencies.size(), probes, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    for (const auto& [outcome, count] : outcomes) std::printf("    %d probes: %s\n", count, outcome.c_str());
    std::printf("  a real user's sign-ins, each from a fresh address every 2 s: %zu answered 200; p50 %.1f ms, max %.1f ms\n",
                sign_ins.size(), percentile(sign_ins, 0.5), percentile(sign_ins, 1.0));
    for (const auto& [outcome, count] : sign_in_outcomes) std::printf("    %d sign-ins: %s\n", count, outcome.c_str());
    std::printf("  service memory: %ld MiB before, peak %ld MiB\n", rss_before / 1024, status_kib(svc.pid(), "VmHWM:") / 1024);
    std::printf("  machine load at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

// Many addresses, each asking once. First the service itself, from as many distinct IPv4 loopback
// addresses (127.64.0.0 on): one discovery request each from 16 threads, then a real user's sign-in
// from an address of its own. Then, since loopback has only ::1 for IPv6, the password pool's fair
// queue in this process, asked once by each of as many IPv6 /64s (a thousand per /48), its two
// threads kept busy by a crowd of jobs that wait: the memory it holds, and how long a fresh
// address's job waits for its turn.
void many_addresses(long v4_count, long v6_count) {
    RunningService svc;
    if (svc.port() == 0) {
        std::fprintf(stderr, "the service did not start\n");
        return;
    }
    const int port = svc.port();
    const std::string real_sign_in = post_json_bytes(
        "/api/account/login", "", Json{{"email", "real@example.com"}, {"password", "correct horse"}}.dump());
    (void)post_from(svc, "/api/account/signup", "", {{"email", "real@example.com"}, {"password", "correct horse"}},
                    "127.0.13.1");
    long rss_before = status_kib(svc.pid(), "VmRSS:");
    reset_peak(svc.pid());
    std::atomic<long> next{0}, ok{0};
    auto start = Clock::now();
    std::vector<std::thread> askers;
    const std::string discovery = get("/.well-known/openid-configuration");
    for (int t = 0; t < 16; ++t)
        askers.emplace_back([&] {
            for (long i; (i = next++) < v4_count;) {
                std::string from = "127." + std::to_string(64 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                                   std::to_string(i % 256);
                if (raw_exchange(port, discovery, from.c_str(), 20).rfind("HTTP/1.1 200", 0) == 0) ++ok;
            }
        });
    for (auto& t : askers) t.join();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    auto sign_in_start = Clock::now();
    std::string answer = raw_exchange(port, real_sign_in, "127.0.14.1", 20);
    double sign_in_ms = std::chrono::duration<double, std::milli>(Clock::now() - sign_in_start).count();
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("\n%ld distinct IPv4 addresses, each asking once (%ld answered 200, %.0f s)\n", v4_count, ok.load(), took);
    std::printf("  service memory: %ld MiB before, peak %ld MiB\n", rss_before / 1024, status_kib(svc.pid(), "VmHWM:") / 1024);
    std::printf("  a real user's sign-in from a fresh address then: %s in %.0f ms (load %.1f)\n",
                answer.substr(0, 12).c_str(), sign_in_ms, load[0]);

    // A thousand /64s of each of many /48s; then every /64 of one /48 there is room for.
    for (long per_48 : {1000L, 65536L}) {
        long count = per_48 == 1000 ? v6_count : std::min(v6_count, per_48);
        long self_before = status_kib(::getpid(), "VmRSS:");
        // The password pool's caps; its threads are held by jobs that wait for `release`.
        web::FairPool pool(2, web::FairCaps{.jobs = 128, .bytes = 4 * 1024 * 1024, .jobs_per_address = 8,
                                            .wait = std::chrono::seconds(8)});
        std::mutex lock;
        std::condition_variable changed;
        bool release = false;
        int holding = 0;
        for (int i = 0; i < 2; ++i)
            pool.submit("held-" + std::to_string(i), 0, [&] {
                std::unique_lock hold(lock);
                ++holding;
                changed.notify_all();
                changed.wait(hold, [&] { return release; });
            }, [](web::FairPool::Outcome) {});
        {
            std::unique_lock hold(lock);
            changed.wait(hold, [&] { return holding == 2; });
        }
        std::atomic<int> order{0};  // jobs run so far
        auto v6_start = Clock::now();
        for (long i = 0; i < count; ++i) {
            char client[64];
            std::snprintf(client, sizeof client, "2001:db8:%lx:%lx::/64", 0x100 + i / per_48, i % per_48);
            pool.submit(client, 512, [&order] { ++order; }, [](web::FairPool::Outcome) {});
        }
        double v6_took = std::chrono::duration<double>(Clock::now() - v6_start).count();
        long self_after = status_kib(::getpid(), "VmRSS:");
        std::printf("\n%ld distinct IPv6 /64s (%ld per /48), each asking the password pool's queue once (%.1f s)\n",
                    count, per_48, v6_took);
        std::printf("  addresses and blocks remembered: %zu; memory held: %ld MiB\n", pool.remembered(),
                    (self_after - self_before) / 1024);
        // A fresh address: how long its submission takes, and where it stands once the threads are free.
        std::atomic<int> fresh_turn{-1};
        std::atomic<int> fresh_outcome{-1};
        auto submit_start = Clock::now();
        pool.submit("2001:db8:ffff:1::/64", 512, [&] { fresh_turn = order.load(); }, [&](web::FairPool::Outcome outcome) {
            fresh_outcome = static_cast<int>(outcome);
        });
        double submit_us = std::chrono::duration<double, std::micro>(Clock::now() - submit_start).count();
        // The rest of the waiting count their turns.
        std::size_t waiting = pool.waiting();
        {
            std::lock_guard hold(lock);
            release = true;
        }
        changed.notify_all();
        while (pool.waiting() > 0 || fresh_outcome.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fresh_outcome.load() == static_cast<int>(web::FairPool::Outcome::ran))
            std::printf("  a fresh address's submission took %.0f us; it ran as number %d of the %zu that waited\n",
                        submit_us, fresh_turn.load() + 1, waiting);
        else
            std::printf("  a fresh address's submission took %.0f us; it was not run\n", submit_us);
    }
}

int main(int argc, char** argv) {
    const std::map<std::string, CrowdKind> crowds = {
        {"crowd", CrowdKind::idle},           {"body-crowd", CrowdKind::bodies},
        {"poll-crowd", CrowdKind::polls},     {"sign-in-crowd", CrowdKind::sign_ins},
        {"page-crowd", CrowdKind::pages},     {"big-page-crowd", CrowdKind::big_pages},
        {"discovery-crowd", CrowdKind::discovery}, {"poll-flood", CrowdKind::poll_flood},
        {"download-crowd", CrowdKind::downloads}, {"search-crowd", CrowdKind::searches}};
    if (argc > 1 && std::string(argv[1]) == "fresh-sign-in-crowd") {
        std::signal(SIGPIPE, SIG_IGN);
        fresh_sign_in_crowd(argc > 2 ? std::atoi(argv[2]) : 400, argc > 3 ? std::atol(argv[3]) : 62500,
                            argc > 4 ? std::atof(argv[4]) : 30);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "many-addresses") {
        std::signal(SIGPIPE, SIG_IGN);
        many_addresses(argc > 2 ? std::atol(argv[2]) : 100000, argc > 3 ? std::atol(argv[3]) : 1000000);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "mixed-crowd") {
        // Held relay polls, idle connections, heads whose bodies never come and downloads never
        // read, as many of each from each address.
        std::signal(SIGPIPE, SIG_IGN);
        crowd({CrowdKind::polls, CrowdKind::idle, CrowdKind::bodies, CrowdKind::downloads}, argc > 2 ? std::atoi(argv[2]) : 5000,
              loopback_addresses("127.0.4.", 1, argc > 3 ? std::atoi(argv[3]) : 40), argc > 4 ? std::atof(argv[4]) : 60);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "spread-crowd") {
        // Idle connections, one from each address.
        std::signal(SIGPIPE, SIG_IGN);
        int connections = argc > 2 ? std::atoi(argv[2]) : 39000;
        crowd({CrowdKind::idle}, connections, spread_addresses(connections), argc > 3 ? std::atof(argv[3]) : 60);
        return 0;
    }
    if (argc > 1 && crowds.contains(argv[1])) {
        std::signal(SIGPIPE, SIG_IGN);
        crowd(crowds.at(argv[1]), argc > 2 ? std::atoi(argv[2]) : 20000, argc > 3 ? std::atoi(argv[3]) : 160,
              argc > 4 ? std::atof(argv[4]) : 60);
        return 0;
    }
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    int connections = argc > 2 ? std::atoi(argv[2]) : 10000;
    int polls = argc > 3 ? std::atoi(argv[3]) : 2000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::signal(SIGPIPE, SIG_IGN);

    RunningService svc;
    if (svc.port() == 0) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    int port = svc.port();
    const int kThreads = 8;
    std::vector<Json> tokens;
    for (int t = 0; t < kThreads; ++t) tokens.push_back(drive_tokens(svc, "bench" + std::to_string(t) + "@example.com"));
    std::string access = tokens[0]["access_token"];
    auto put = svc.client().Put("/api/apps/v1/drive/files/small.json", bearer(access), std::string(1024, 'x'),
                                "application/octet-stream");
    if (!put || put->status / 100 != 2) {
        std::fprintf(stderr, "the drive did not take the file\n");
        return 1;
    }

    std::printf("mirvane-service, %d client threads, %.1f s per run, one request per connection\n", kThreads, seconds);
    double discovery = rate(kThreads, seconds, [&](int) {
        return [&] { return exchange(port, get("/.well-known/openid-configuration"), 5000) == 200; };
    });
    std::printf("  discovery        %8.0f requests/s\n", discovery);
    double refresh_rate = rate(kThreads, seconds, [&](int t) {
        return [&, t, token = std::string(tokens[t]["refresh_token"])]() mutable {
            std::string body;
            int status = exchange(port,
                                  post_form_bytes("/oauth/token", form({{"client_id", kClientId},
                                                                        {"grant_type", "refresh_token"},
                                                                        {"refresh_token", token}})),
                                  5000, &body);
            if (status != 200) return false;
            token = Json::parse(body)["refresh_token"];
            return true;
        };
    });
    std::printf("  token refresh    %8.0f requests/s\n", refresh_rate);
    double drive_rate = rate(kThreads, seconds, [&](int) {
        return [&] { return exchange(port, get("/api/apps/v1/drive/files/small.json", access), 5000) == 200; };
    });
    std::printf("  drive read 1 KiB %8.0f requests/s\n", drive_rate);

    // 0 connections: the rates only.
    if (connections == 0) return 0;

    // Relay memory attacks, alone and all at once (first, on a fresh service).
    relay_memory(svc, access);

    // Slow and silent connections: half send nothing, half send one byte of a head every second.
    std::printf("\n%d slow or silent connections and %d held relay polls\n", connections, polls);
    std::string credential =
        json_of(svc.client().Post("/api/relay/devices", "", "application/json")).value("credential", "");
    long rss_before = status_kib(svc.pid(), "VmRSS:");
    std::vector<int> idle;
    for (int i = 0; i < connections; ++i) {
        int fd = connect_to(port, false, spread("127.0.6.", static_cast<std::size_t>(i)));
        if (fd < 0) break;
        idle.push_back(fd);
    }
    std::vector<int> held;
    for (int i = 0; i < polls; ++i) {
        int fd = connect_to(port, true, spread("127.0.7.", static_cast<std::size_t>(i)));
        if (fd < 0) break;
        std::string r = get("/api/relay/next", credential);
        (void)::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    auto opened = Clock::now();
    std::printf("  opened %zu idle connections (160 addresses) and %zu polls\n", idle.size(), held.size());
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        const char* head = "GET /.well-known/openid-configuration HTTP/1.1\r\nX-Slow: ";
        std::size_t at = 0;
        while (trickling) {
            for (std::size_t i = 0; i < idle.size(); i += 2)
                (void)::send(idle[i], head + std::min(at, std::strlen(head) - 1), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ++at;
            for (int i = 0; i < 10 && trickling; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> latencies;
    int asked = 0, answered = 0;
    auto end = Clock::now() + std::chrono::seconds(8);
    while (Clock::now() < end) {
        auto start = Clock::now();
        int status = (asked % 2 == 0) ? exchange(port, get("/.well-known/openid-configuration"), 5000)
                                      : exchange(port, get("/api/apps/v1/drive/files/small.json", access), 5000);
        ++asked;
        if (status == 200) {
            ++answered;
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    long rss_loaded = status_kib(svc.pid(), "VmRSS:");
    trickling = false;
    trickle.join();
    std::printf("  valid requests: %d of %d answered; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", answered, asked,
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    std::printf("  service memory: %ld MiB before, %ld MiB with the connections open\n", rss_before / 1024,
                rss_loaded / 1024);
    // Every head must arrive whole within 10 s: by 12 s after they were opened, the service has
    // closed every idle connection.
    std::this_thread::sleep_until(opened + std::chrono::seconds(12));
    std::vector<pollfd> ends;
    for (int fd : idle) ends.push_back({fd, POLLIN, 0});
    int closed = ::poll(ends.data(), ends.size(), 0);
    std::printf("  idle connections closed by the service within 12 s of opening: %d of %zu\n", std::max(closed, 0),
                idle.size());
    for (int fd : idle) ::close(fd);
    for (int fd : held) ::close(fd);

    // Oversized heads: the service's peak memory growth while it refuses them.
    std::printf("\noversized heads\n");
    auto oversized = [&](const char* name, auto send_head) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long base = status_kib(svc.pid(), "VmRSS:");
        reset_peak(svc.pid());
        int fd = connect_to(port);
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        auto start = Clock::now();
        send_head(fd);
        char buf[4096];
        std::string answer;
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        long peak = status_kib(svc.pid(), "VmHWM:");
        std::string status = answer.size() >= 12 ? answer.substr(9, 3) : "none (connection closed)";
        std::printf("  %-22s answer %s after %.0f ms; memory %ld MiB, peak growth %ld MiB\n", name, status.c_str(), ms,
                    base / 1024, (peak - base) / 1024);
    };
    oversized("256 MiB header line", [](int fd) {
        std::string start = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\nX-Big: ";
        (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        std::string chunk(1 << 20, 'a');
        for (int i = 0; i < 256; ++i)
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
        (void)::send(fd, "\r\n\r\n", 4, MSG_NOSIGNAL);
    });
    oversized("10,000 headers", [](int fd) {
        std::string head = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 10000; ++i) head += "X-" + std::to_string(i) + ": a\r\n";
        head += "\r\n";
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    });

    hostile(svc, access);

    // ---- Slow metadata documents, on a service of their own ----
    slow_documents(160, 10);

    // ---- Crowds from many addresses, each on a service of its own ----
    for (CrowdKind kind : {CrowdKind::idle, CrowdKind::bodies, CrowdKind::polls, CrowdKind::pages, CrowdKind::big_pages,
                           CrowdKind::discovery, CrowdKind::poll_flood, CrowdKind::downloads})
        crowd(kind, 20000, 160, 60);
    // Twenty sign-ins from each address, as a crowd that guesses at made-up accounts would send them.
    crowd(CrowdKind::sign_ins, 3200, 160, 60);
    return 0;
}
