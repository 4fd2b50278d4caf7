// The media server against nginx, side by side in one run, with one client for both: 4 KiB ranges
// at 16 connections (throughput and per-request latency) and one whole 1 GiB file. Prints figures
// and ratios. Arguments: [small|whole] to run one part, then the number of small requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"
#include "media/media_server.hpp"

using namespace mirvane_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both servers are measured through the same blocking client, so differences in the figures come
// from the servers. The main function makes a temporary tree with one pseudo-random file, starts
// the media server in this process and nginx as a child, then turns each into a port and request
// target. After an unmeasured warm-up, the range and whole-file runs alternate between the two
// servers for three rounds. Each run returns its time, failures and bytes, from which medians,
// percentiles and ratios are printed. The server at index 0 is the media server and index 1 is
// nginx throughout.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One request over a fresh connection, read to the server's close. Plain blocking sockets, so
// that the client costs the same against either server. Answers the bytes received, or -1.
long long exchange(std::uint16_t port, const std::string& request, std::vector<char>& buf) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long long total = -1;
    // A short write counts as a failure like a refused connection: the total stays -1 and nothing
    // is read.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        // From here a close without any data gives 0, which callers can tell from the -1 of a
        // failed exchange.
        total = 0;
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            // A signal that interrupts the read is no end of the answer, so the read is tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            // An error partway drops the bytes counted so far, so a broken answer is never
            // reported as a partial length.
            if (n < 0) total = -1;
            if (n <= 0) break;
            total += n;
        }
    }
    ::close(fd);
    return total;
}

struct Run {
    double seconds = 0;
    // Filled and sorted by small_ranges, as percentile needs; whole_file leaves it empty.
    std::vector<double> latencies_ms;
    long long failures = 0;
    // Whole answers as read from the socket, response heads included.
    unsigned long long bytes = 0;
};

// `requests` 4 KiB ranges spread over the file, from `connections` threads, each request on a
// connection of its own (both servers close after each answer).
Run small_ranges(std::uint16_t port, const std::string& target, int requests, int connections, std::uint64_t size) {
    std::atomic<int> next{0};
    // One list for each thread, so that recording a latency needs no lock; they are merged after
    // the join.
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(connections));
    std::atomic<long long> failures{0};
    std::atomic<unsigned long long> bytes{0};
    auto worker = [&](int k) {
        std::vector<char> buf(65536);
        auto& mine = lat[static_cast<std::size_t>(k)];
        // The shared counter hands each index to exactly one thread, so a slow request delays its
        // own thread while the others take the rest.
        for (int i = next++; i < requests; i = next++) {
            // Steps 7919 blocks of 4 KiB at a time and wraps, so neighbouring requests land far
            // apart. With 1 GiB there are 262143 possible starts: i = 1 gives block 7919, and i =
            // 34 gives 269246 - 262143 = block 7103. The start stays below size - 4096, so the
            // range ends inside the file. The size must be greater than 4096, or the modulus is
            // zero or wraps.
            std::uint64_t first = (static_cast<std::uint64_t>(i) * 7919 * 4096) % (size - 4096);
            std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nRange: bytes=" +
                              std::to_string(first) + "-" + std::to_string(first + 4095) + "\r\n\r\n";
            auto t = Clock::now();
            long long n = exchange(port, req, buf);
            // Failed requests are timed too, so there is one latency for every request.
            mine.push_back(seconds_since(t) * 1000);
            if (n < 4096) ++failures;
            else bytes += static_cast<unsigned long long>(n);
        }
    };
    auto t = Clock::now();
    std::vector<std::thread> threads;
    for (int k = 0; k < connections; ++k) threads.emplace_back(worker, k);
    // All threads must have ended before their lists are read below and before the elapsed time is
    // taken.
    for (auto& th : threads) th.join();
    Run r;
    r.seconds = seconds_since(t);
    for (auto& v : lat) r.latencies_ms.insert(r.latencies_ms.end(), v.begin(), v.end());
    std::sort(r.latencies_ms.begin(), r.latencies_ms.end());
    r.failures = failures;
    r.bytes = bytes;
    return r;
}

Run whole_file(std::uint16_t port, const std::string& target, std::uint64_t size) {
    std::vector<char> buf(1 << 20);
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    auto t = Clock::now();
    long long n = exchange(port, req, buf);
    Run r;
    r.seconds = seconds_since(t);
    // The size is cast to signed so that a failed exchange's -1 compares as less; as unsigned it
    // would look like a huge count.
    r.failures = n < static_cast<long long>(size) ? 1 : 0;
    r.bytes = n < 0 ? 0 : static_cast<unsigned long long>(n);
    return r;
}

// Picks the nearest sample without interpolating. The input must be in ascending order. For 20000
// samples and p = 0.99, 0.99 * 19999 + 0.5 is 19799.51, so index 19799 is taken; an empty list
// gives 0.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

// Binds to port 0 so that the kernel picks an unused port, reads the choice back with getsockname,
// then closes the socket so that nginx can listen there.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Any bytes at all count as an answer, whatever the status. The request does not ask for a close,
// so the read ends because nginx is configured with keepalive_timeout 0.
bool answers(std::uint16_t port) {
    std::vector<char> buf(4096);
    return exchange(port, "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", buf) > 0;
}

// nginx in the foreground with a temporary configuration: the same file, sendfile on, one request
// per connection as the media server answers, as many workers as there are processors.
struct Nginx {
    // Stays -1 until a fork, which tells the destructor that there is no child to stop.
    pid_t pid = -1;
    std::uint16_t port = 0;
    bool start(const std::string& dir, const std::string& root) {
        port = free_port();
        const std::string conf = dir + "/nginx.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before nginx reads it.
        std::ofstream(conf) << "worker_processes auto;\npid " << dir << "/nginx.pid;\nerror_log " << dir
                            << "/nginx-error.log;\nevents { worker_connections 4096; }\nhttp {\n access_log off;\n"
                            << " sendfile on;\n tcp_nopush on;\n keepalive_timeout 0;\n client_body_temp_path " << dir
                            << "/t1;\n proxy_temp_path " << dir << "/t2;\n fastcgi_temp_path " << dir
                            << "/t3;\n uwsgi_temp_path " << dir << "/t4;\n scgi_temp_path " << dir << "/t5;\n"
                            << " server { listen 127.0.0.1:" << port << "; root " << root << "; }\n}\n";
        pid = ::fork();
        if (pid == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-c", conf.c_str(), "-p", dir.c_str(), "-g", "daemon off; user root;",
                    static_cast<char*>(nullptr));
            // Reached only if the exec failed. Leaving this way skips the exit handlers and
            // destructors copied from the parent.
            std::_Exit(127);
        }
        // Polls up to 100 times with 50 ms between, about 5 s of waiting, since nginx needs time
        // before it listens. On failure the child is left to the destructor.
        for (int i = 0; i < 100; ++i) {
            if (answers(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // SIGQUIT asks nginx for a graceful stop, and the wait reaps the child so that it does not
    // outlive the benchmark.
    ~Nginx() {
        if (pid > 0) {
            ::kill(pid, SIGQUIT);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Writes whole blocks of 2^17 words of 8 bytes, 1 MiB each, so a size that is no multiple of that
// is rounded up. The fixed seed gives the same contents in every run.
void make_file(const std::string& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < size; done += block.size() * 8) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string only = argc > 1 ? argv[1] : "";
    const int requests = argc > 2 ? std::atoi(argv[2]) : 20000;
    // With no name, or an empty one, both parts run; an unknown name runs neither, though the
    // warm-up still happens.
    auto part = [&](const char* name) { return only.empty() || only == name; };
    const std::uint64_t size = 1ull << 30;
    const int connections = 16;

    // Must be a modifiable string, because mkdtemp replaces the six X characters in place.
    std::string tmpl = (fs::temp_directory_path() / "mirvane-bench-XXXXXX").string();
    const std::string dir = fs::canonical(::mkdtemp(tmpl.data())).string();
    fs::create_directories(dir + "/files");
    const std::string big = dir + "/files/big.bin";
    make_file(big, size);

    Runtime runtime;
    auto state = std::make_shared<AppState>();
    state->cache_dir = dir + "/cache";
    state->data_dir = dir + "/data";
    scope_add_root(state->scope, dir);
    auto base = media_server_start(runtime, media_read_filter(state));
    Nginx nginx;
    // If the media server failed, nginx is not started at all, and the message names whichever was
    // missing.
    if (!base || !nginx.start(dir, dir + "/files")) {
        std::fprintf(stderr, "%s did not start\n", base ? "nginx" : "the media server");
        fs::remove_all(dir);
        return 1;
    }
    const auto our_port = static_cast<std::uint16_t>(std::stoi(base->substr(17, base->find('/', 17) - 17)));
    const std::string our_target = base->substr(base->find('/', 17)) + base64url_encode(big);
    struct Server { const char* name; std::uint16_t port; std::string target; };
    const Server servers[] = {{"mirvane", our_port, our_target}, {"nginx", nginx.port, "/big.bin"}};
    std::printf("usable threads %u, file %llu bytes, %d connections\n", usable_threads(),
                static_cast<unsigned long long>(size), connections);

    // Warm the page cache and both servers, then alternate rounds so that neither gains from order.
    for (const auto& s : servers) whole_file(s.port, s.target, size), small_ranges(s.port, s.target, 2000, connections, size);

    if (part("small")) {
        std::vector<double> rates[2];
        std::vector<double> lat[2];
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < 2; ++k) {
                auto r = small_ranges(servers[k].port, servers[k].target, requests, connections, size);
                rates[k].push_back(requests / r.seconds);
                // Latencies of all three rounds are pooled, so the summary percentiles cover every
                // request, while the throughput is the median round.
                lat[k].insert(lat[k].end(), r.latencies_ms.begin(), r.latencies_ms.end());
                std::printf("  %-8s round %d: %8.0f req/s  p50 %.3f ms  p99 %.3f ms%s\n", servers[k].name, round,
                            requests / r.seconds, percentile(r.latencies_ms, 0.5), percentile(r.latencies_ms, 0.99),
                            r.failures ? "  (failures)" : "");
            }
        double rate[2], p50[2], p99[2];
        for (int k = 0; k < 2; ++k) {
            std::sort(rates[k].begin(), rates[k].end());
            std::sort(lat[k].begin(), lat[k].end());
            // With three sorted rates, index 1 is the median, so one disturbed round does not set
            // the result.
            rate[k] = rates[k][rates[k].size() / 2];
            p50[k] = percentile(lat[k], 0.5);
            p99[k] = percentile(lat[k], 0.99);
        }
        std::printf("\n%d 4 KiB ranges at %d connections (median of 3 rounds)\n", requests, connections);
        std::printf("  %-8s %9.0f req/s  p50 %7.3f ms  p99 %7.3f ms\n", "mirvane", rate[0], p50[0], p99[0]);
        std::printf("  %-8s %9.0f req/s  p50 %7.3f ms  p99 %7.3f ms\n", "nginx", rate[1], p50[1], p99[1]);
        // Both ratios put the media server over nginx: higher is better for throughput, lower for
        // p99. The goals are only printed and do not affect the exit status.
        std::printf("  throughput ratio %.2f (goal >= 0.5), p99 ratio %.2f (goal <= 2)\n", rate[0] / rate[1],
                    p99[0] / p99[1]);
    }
    if (part("whole")) {
        std::vector<double> rates[2];
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < 2; ++k) {
                auto r = whole_file(servers[k].port, servers[k].target, size);
                // Decimal megabytes from the nominal file size: 1 GiB in one second gives about
                // 1074 MB/s.
                rates[k].push_back(static_cast<double>(size) / r.seconds / 1e6);
                if (r.failures) std::printf("  %s: whole file short (%llu bytes)\n", servers[k].name, r.bytes);
            }
        for (auto& v : rates) std::sort(v.begin(), v.end());
        const double ours = rates[0][1], theirs = rates[1][1];
        std::printf("\nwhole 1 GiB file (median of 3)\n  mirvane %8.0f MB/s\n  nginx   %8.0f MB/s\n", ours, theirs);
        std::printf("  throughput ratio %.2f (goal >= 0.8)\n", ours / theirs);
    }
    // With an error code, a failed removal does not throw after the results have been printed.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
