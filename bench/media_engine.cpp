// Media engine against its bare peers, on the same files, in one run: import vs xargs ffprobe,
// fingerprint vs head/tail | sha256sum, a cold waveform vs the bare ffmpeg decode it runs, and the
// media server vs nginx (small ranges at 16 connections, one whole 1 GiB file). Prints ratios.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "media/fingerprint.hpp"
#include "media/import.hpp"
#include "media/runner.hpp"
#include "media/waveform.hpp"
#include "media/media_server.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

using namespace mirvane_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Answers the raw status from system, which is 0 only when the shell reports success; other values
// are not plain exit codes.
int sh(const std::string& line) { return std::system(line.c_str()); }

// The time includes starting the shell and every process of the line. A failure is reported, but
// its time is still returned.
double time_shell(const std::string& line) {
    auto t = Clock::now();
    if (sh(line) != 0) std::cerr << "failed: " << line << "\n";
    return seconds_since(t);
}

// Runs a program directly (no shell), output to /dev/null, and answers the seconds it took.
double time_spawned(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto t = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Opened for reading and writing because the same descriptor becomes standard input as
        // well as both outputs.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
        ::execv(args[0], args.data());
        // Reached only when execv fails. The 127 then shows up in the parent as a failed run.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "failed: " << argv[0] << "\n";
    return seconds_since(t);
}

// Runs a coroutine on a strand of the runtime and blocks until it answers, so it must be called
// from outside the runtime's threads. The optional is there because co_spawn needs a
// default-constructible result to pass along with an exception, which T may not be. An exception
// from the task is thrown again by get.
template <class T>
T run(Runtime& rt, asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
    return std::move(*asio::co_spawn(asio::make_strand(rt.io()), wrapped(std::move(task)), asio::use_future).get());
}

// Takes a copy, so the caller's order is kept. The list must not be empty. With an even count it
// answers the upper of the two middle values: 3 for 1, 2, 3, 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Requests over fresh connections from `connections` threads; answers the seconds taken.
double load(std::uint16_t port, const std::string& target, int requests, int connections, bool ranged,
            std::uint64_t file_size, std::atomic<std::uint64_t>& bytes) {
    // The threads share one counter instead of fixed portions, so a quick thread takes more
    // requests and none sits idle while work remains.
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    auto worker = [&] {
        // Each thread has its own context for its sockets. All calls are blocking, so the context
        // is never run.
        asio::io_context io;
        std::vector<char> buf(1 << 20);
        // Each number below requests is handed out once. Every thread also draws one number too
        // many before it stops, so 20000 requests on 16 threads leave the counter at 20016.
        for (int i = next++; i < requests; i = next++) {
            asio::ip::tcp::socket s(io);
            std::error_code ec;
            s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
            if (ec) {
                ++failures;
                continue;
            }
            // Connection: close makes the server end the connection after its answer. The read
            // loop needs this, since it does not parse the length and stops only at end of stream
            // or an error.
            std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
            if (ranged) {
                // Spreads 4 KiB ranges over the file in a fixed order that is the same for both
                // servers. Request 3 starts at 3 * 7919 * 4096 = 97308672 and ends at 97312767.
                // The remainder keeps the range inside the file, which must be larger than 4096
                // bytes. The product passes 32 bits, hence the cast before multiplying.
                std::uint64_t first = (static_cast<std::uint64_t>(i) * 7919 * 4096) % (file_size - 4096);
                req += "Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + 4095) + "\r\n";
            }
            req += "\r\n";
            asio::write(s, asio::buffer(req), ec);
            for (;;) {
                std::size_t n = s.read_some(asio::buffer(buf), ec);
                // Counts whole answers, headers included. A read that fails adds 0.
                bytes += n;
                if (ec) break;
            }
        }
    };
    auto t = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) threads.emplace_back(worker);
    for (auto& th : threads) th.join();
    if (failures > 0) std::cerr << failures << " connections failed\n";
    return seconds_since(t);
}

// Owns the nginx process: the destructor asks it to stop and waits for it, so no zombie stays
// behind. It is passed by reference, because a copy would stop the same process twice.
struct Nginx {
    pid_t pid = -1;
    std::uint16_t port = 0;
    ~Nginx() {
        // A pid of -1 means that nothing was started or fork failed. Passing it to kill would
        // signal every process the user may signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Binding to port 0 lets the system pick an unused port. The acceptor closes on return, which
// frees the port for nginx to listen on.
std::uint16_t free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// Writes a private configuration, starts nginx and answers true once its port accepts a
// connection. On false, n still owns whatever was started, and its destructor cleans up.
bool start_nginx(Nginx& n, const std::string& dir, const std::string& root) {
    n.port = free_port();
    std::string conf = dir + "/nginx.conf";
    // With "daemon off" nginx stays the direct child, so the pid from fork is the one to signal
    // and wait for. The pid file, error log and temporary folders all lie in the bench folder,
    // away from any installed nginx.
    std::ofstream(conf) << "user root;\nworker_processes auto;\ndaemon off;\npid " << dir << "/nginx.pid;\n"
                        << "error_log " << dir << "/nginx-error.log;\nevents { worker_connections 1024; }\n"
                        << "http {\n access_log off;\n sendfile on;\n tcp_nopush on;\n keepalive_timeout 0;\n"
                        << " client_body_temp_path " << dir << "/t1; proxy_temp_path " << dir << "/t2;\n"
                        << " fastcgi_temp_path " << dir << "/t3; uwsgi_temp_path " << dir << "/t4; scgi_temp_path "
                        << dir << "/t5;\n server { listen 127.0.0.1:" << n.port << "; root " << root << "; }\n}\n";
    n.pid = ::fork();
    if (n.pid == 0) {
        ::execlp("nginx", "nginx", "-c", conf.c_str(), "-p", dir.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    // Tries up to 100 times with 50 ms pauses, so about 5 s at most. When nginx is not installed
    // the child exits at once, but the loop still runs to its end.
    for (int i = 0; i < 100; ++i) {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        std::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), n.port}, ec);
        if (!ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // An optional first argument runs one part: import, fingerprint, waveform or server.
    const std::string only = argc > 1 ? argv[1] : "";
    // Without an argument every part runs. A part that is left out keeps the starting figures set
    // below.
    auto part = [&](const char* name) { return only.empty() || only == name; };
    auto folder = media::sidecar_folder();
    if (!folder) return 1;
    const std::string ffmpeg = *folder + "/ffmpeg", ffprobe = *folder + "/ffprobe";
    std::string tmpl = (fs::temp_directory_path() / "mirvane-bench-XXXXXX").string();
    const std::string dir = fs::canonical(::mkdtemp(tmpl.data())).string();
    Runtime runtime;
    auto state = std::make_shared<AppState>();
    state->cache_dir = dir + "/cache";
    state->data_dir = dir + "/data";
    fs::create_directories(state->cache_dir);
    scope_add_root(state->scope, dir);
    // The same number goes to xargs -P below, so that the peer runs that many ffprobe processes at
    // a time.
    const unsigned c = media::import_concurrency(usable_threads());
    std::printf("usable threads %u, import concurrency %u\n", usable_threads(), c);

    // These starting values keep the table printable when a part is skipped: whatever is divided
    // by is 1. The nginx times may stay 0, as they are divided by only when have_nginx is set.
    double small_ours = 1, whole_ours = 1, small_nginx = 0, whole_nginx = 0;
    bool have_nginx = false;
    // Must equal the byte count given to head below, since the ranges and the MB/s figures are
    // worked out from it.
    const std::uint64_t size = 1073741824;
    double import_ours = 0, import_bare = 1, fp_ours = 0, fp_bare = 1, wave_ours = 0, wave_bare = 1;
    std::vector<double> ours, bare;
    fs::create_directories(dir + "/files");
    const std::string big = dir + "/files/big.bin";
    if (part("fingerprint") || part("server")) sh("head -c 1073741824 /dev/urandom > " + big);

    // Import of 200 files against xargs -P<c> ffprobe.
    if (part("import")) {
    sh(ffmpeg + " -nostdin -v error -y -f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 -c:v libx264 "
                "-preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " + dir + "/files/f000.mp4");
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/files/f%03d.mp4", i);
        // File 0 is the original clip; copying it onto itself would throw.
        if (i > 0) fs::copy_file(dir + "/files/f000.mp4", dir + name);
        paths.push_back(dir + name);
    }
    for (int round = 0; round < 3; ++round) {
        // Posters from the round before are removed, so that each round starts without them, as
        // the first does.
        fs::remove_all(state->cache_dir + "/posters");
        // Atomic because the callback may count on a runtime thread while this thread polls the
        // value.
        std::atomic<int> posters{0};
        auto t = Clock::now();
        auto r = run(runtime, media::import_media(runtime, state,
                                                  [&](std::string_view name, nlohmann::ordered_json) {
                                                      if (name == "media-poster") ++posters;
                                                  },
                                                  "bench", paths, 180));
        // The clock stops when the import answers. Posters still being made after that are not
        // part of the figure.
        ours.push_back(seconds_since(t));
        // Let the background posters finish before the next measurement.
        while (posters < 200 && seconds_since(t) < 300) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // -n1 starts one ffprobe per file, 200 in all. The pattern takes only the .mp4 files, so
        // big.bin in the same folder stays out.
        bare.push_back(time_shell("ls " + dir + "/files/*.mp4 | xargs -P" + std::to_string(c) + " -n1 " + ffprobe +
                                  " -v error -print_format json -show_format -show_streams > /dev/null"));
    }
    import_ours = median(ours), import_bare = median(bare);
    }

    // Fingerprint of a 1 GiB file against head/tail | sha256sum.
    if (part("fingerprint")) {
    // Both lists are shared by the parts, so the import's times must go before new ones are added.
    ours.clear(), bare.clear();
    for (int round = 0; round < 5; ++round) {
        auto t = Clock::now();
        auto fp = media::file_fingerprint(big);
        ours.push_back(seconds_since(t));
        (void)fp;
        // The peer hashes the first and last MiB, 2 MiB in all. Its time also holds the start of a
        // shell and three programs.
        bare.push_back(time_shell("(head -c1M " + big + "; tail -c1M " + big + ") | sha256sum > /dev/null"));
    }
    fp_ours = median(ours), fp_bare = median(bare);
    }

    // A cold waveform against bare ffmpeg running the same command into /dev/null: the difference
    // is ours (the pipe, the peaks, the cache file). The order alternates between rounds, so that
    // neither side always meets a warmer machine.
    if (part("waveform")) {
    const std::string sound = dir + "/files/long.wav";
    sh(ffmpeg + " -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=48000:d=600 -ac 2 " + sound);
    // Mono 32-bit floats at 8000 Hz for 600 s make 600 * 8000 * 4 = 19.2 MB of output.
    // time_spawned runs this without a shell, so no shell start is added to the peer's time.
    std::vector<std::string> argv = {ffmpeg, "-v", "error", "-i", sound, "-vn", "-ac", "1", "-ar", "8000", "-f", "f32le", "-"};
    // The cached waveforms are removed before the clock starts, so that each call has to decode
    // the sound again and the removal is not timed.
    auto ours_once = [&] {
        fs::remove_all(state->cache_dir + "/waveforms");
        auto t = Clock::now();
        auto w = run(runtime, media::waveform(runtime, *state, sound, 100));
        double took = seconds_since(t);
        if (!w) std::cerr << "waveform failed\n";
        return took;
    };
    ours.clear(), bare.clear();
    std::vector<double> ratios;
    const int rounds = 9;
    for (int round = 0; round < rounds; ++round) {
        double o = 0, b = 0;
        if (round % 2 == 0) {
            o = ours_once();
            b = time_spawned(argv);
        } else {
            b = time_spawned(argv);
            o = ours_once();
        }
        // Each ratio compares two runs made right after each other, under much the same load.
        // Their median can differ from the ratio of medians in the final table: ours 1, 2, 3
        // against bare 1, 1, 3 gives 1 by rounds but 2 by medians.
        ours.push_back(o), bare.push_back(b), ratios.push_back(o / b);
        std::printf("waveform round %d: ours %.3fs, bare %.3fs, ratio %.3f\n", round, o, b, o / b);
    }
    wave_ours = median(ours), wave_bare = median(bare);
    std::printf("waveform: median of the rounds' ratios %.3f over %d rounds\n", median(ratios), rounds);
    }

    // The media server against nginx.
    if (part("server")) {
    auto base = media_server_start(runtime, media_read_filter(state));
    // Declared inside this block, so nginx is stopped at its end, before the folder it works in is
    // deleted.
    Nginx nginx;
    have_nginx = start_nginx(nginx, dir, dir + "/files");
    std::uint16_t our_port = static_cast<std::uint16_t>(std::stoi(base->substr(17, base->find('/', 17) - 17)));
    // Our server gets the full file path in base64url after its base path, while nginx finds the
    // same file as /big.bin under its root.
    std::string our_target = base->substr(base->find('/', 17)) + base64url_encode(big);
    std::atomic<std::uint64_t> bytes{0};
    // Both servers get the same two loads: 20000 ranges from 16 threads, then the whole file once
    // over a single connection.
    small_ours = load(our_port, our_target, 20000, 16, true, size, bytes);
    whole_ours = load(our_port, our_target, 1, 1, false, size, bytes);
    if (have_nginx) {
        small_nginx = load(nginx.port, "/big.bin", 20000, 16, true, size, bytes);
        whole_nginx = load(nginx.port, "/big.bin", 1, 1, false, size, bytes);
    }
    }

    std::printf("\n%-44s %10s %10s %8s %s\n", "measure", "mirvane", "peer", "ratio", "goal");
    std::printf("%-44s %9.3fs %9.3fs %8.2f %s\n", "import_media 200 files vs xargs ffprobe", import_ours, import_bare,
                import_ours / import_bare, "<= 1.15 (time)");
    std::printf("%-44s %9.4fs %9.4fs %8.2f %s\n", "fingerprint 1 GiB vs head/tail|sha256sum", fp_ours, fp_bare,
                fp_ours / fp_bare, "(time)");
    std::printf("%-44s %9.3fs %9.3fs %8.2f %s\n", "cold waveform 600 s vs bare ffmpeg decode", wave_ours, wave_bare,
                wave_ours / wave_bare, "<= 1.05 (time)");
    if (have_nginx) {
        // Here the ratio is nginx's time over ours, the reverse of the rows above, so that higher
        // is better. If we take 2 s and nginx 1 s, the rates are 10000/s and 20000/s and the ratio
        // is 0.5.
        std::printf("%-44s %8.0f/s %8.0f/s %8.2f %s\n", "server 20000 4 KiB ranges, 16 conns vs nginx",
                    20000 / small_ours, 20000 / small_nginx, small_nginx / small_ours, ">= 0.5 (throughput)");
        // MB means a million bytes here, so the 1 GiB file sent in one second shows as 1074 MB/s.
        std::printf("%-44s %6.0fMB/s %6.0fMB/s %8.2f %s\n", "server whole 1 GiB file vs nginx", size / whole_ours / 1e6,
                    size / whole_nginx / 1e6, whole_nginx / whole_ours, ">= 0.8 (throughput)");
    } else {
        std::printf("nginx did not start; server alone: %.0f ranges/s, %.0f MB/s whole\n", 20000 / small_ours,
                    size / whole_ours / 1e6);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
