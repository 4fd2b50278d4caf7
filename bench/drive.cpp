// The cloud drive against curl: one media file (1 GiB by default) uploaded and downloaded through
// the drive commands and, with the same bearer token, by the curl tool against the same local
// account service. Prints throughput, ratios and the peak resident memory of this process (which
// stays flat only when neither direction holds the whole file).
//   bench_drive [mebibytes]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "drive/drive_world.hpp"

using namespace drive_test;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Runs curl with `args` (no shell), its body written to `output`; true when it exits 0.
bool run_curl(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--fail", "--output", output};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, raw.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_random_file(const std::string& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block = random_bytes(1 << 20, 11);
    for (std::uint64_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
}

void report(const char* what, double ours, double curl, double mib) {
    std::printf("%-9s drive %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2fx of curl\n", what, mib / ours, mib / curl,
                curl / ours);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    DriveWorld w;
    const std::string token = w.sign_in("bench@example.com");
    const std::string src = w.cache_dir + "/bench.bin";
    write_random_file(src, mib << 20);
    const long rss_before = peak_rss_mib();
    const std::string file_url = w.svc.base() + "/api/apps/v1/drive/files/bench/";
    const std::string auth = "Authorization: Bearer " + token;

    auto t = Clock::now();
    Json up = ok(w.call("drive_upload", {{"transferId", "up:bench"}, {"path", "bench/ours.bin"}, {"src", src}}));
    const double ours_up = seconds_since(t);
    if (up.is_null()) return 1;

    t = Clock::now();
    if (!run_curl({"--upload-file", src, "-H", auth, "-H", "content-type: application/octet-stream", file_url + "curl.bin"})) {
        std::fprintf(stderr, "curl upload failed\n");
        return 1;
    }
    const double curl_up = seconds_since(t);

    t = Clock::now();
    Json down = ok(w.call("drive_download_media",
                          {{"transferId", "down:bench"}, {"projectId", "bench"}, {"path", "bench/ours.bin"}}));
    const double ours_down = seconds_since(t);
    if (down.is_null()) return 1;

    t = Clock::now();
    // The drive's download syncs its file before keeping it, so curl's copy is synced too.
    const std::string curl_copy = w.cache_dir + "/curl-copy.bin";
    if (!run_curl({"-H", auth, file_url + "curl.bin"}, curl_copy)) {
        std::fprintf(stderr, "curl download failed\n");
        return 1;
    }
    {
        int fd = ::open(curl_copy.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    const double curl_down = seconds_since(t);

    std::printf("drive transfers of %llu MiB against the local account service\n", static_cast<unsigned long long>(mib));
    report("upload", ours_up, curl_up, static_cast<double>(mib));
    report("download", ours_down, curl_down, static_cast<double>(mib));
    std::printf("peak resident memory: %ld MiB before the transfers, %ld MiB after\n", rss_before, peak_rss_mib());
    return 0;
}
