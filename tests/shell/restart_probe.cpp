// A stand-in for the program in the updater's restart test. Its version is written at the end of
// its own file ("\nprobe-version:1.5.0\n"), and it reports the version of the image it runs, so a
// restart that comes back to the replaced file shows. Arguments: the report file, the release
// public key, then any number of updates as version, package file and signature: it installs the
// first with the updater's own code, restarts into the installed file with the rest, and the
// restarted process does the same until none is left.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "shell/updater.hpp"

using namespace mirvane_lib::shell;

namespace {

// The version at the end of the running image (which /proc/self/exe opens even once replaced).
std::string running_version() {
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "unreadable";
    char tail[64];
    off_t size = ::lseek(fd, 0, SEEK_END);
    off_t from = size > static_cast<off_t>(sizeof tail) ? size - static_cast<off_t>(sizeof tail) : 0;
    ssize_t n = ::pread(fd, tail, sizeof tail, from);
    ::close(fd);
    std::string text(tail, n > 0 ? static_cast<std::size_t>(n) : 0);
    auto mark = text.rfind("probe-version:");
    if (mark == std::string::npos) return "none";
    std::string version = text.substr(mark + 14);
    while (!version.empty() && version.back() == '\n') version.pop_back();
    return version;
}

void report(const std::string& path, const std::string& line) {
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // Asked first, as the program does at start.
    const std::string executable = installed_executable();
    std::string report_file = argv[1];
    std::string version = running_version();
    report(report_file, version + " " + executable);
    if (argc < 6) return 0;

    UpdaterConfig config = build_updater_config(std::string());
    config.feed_url = "https://127.0.0.1/latest.json";
    config.public_key = argv[2];
    config.current_version = version;
    VerifiedPackage package{.update = Update{.version = argv[3],
                                             .current_version = version,
                                             .date = {},
                                             .notes = {},
                                             .raw = nullptr,
                                             .url = {},
                                             .signature = argv[5]},
                            .path = argv[4]};
    auto installed = install_update(config, package);
    if (!installed.ok()) {
        report(report_file, "install failed: " + installed.error().text);
        return 1;
    }
    std::vector<std::string> args = {argv[0], argv[1], argv[2]};
    for (int i = 6; i < argc; ++i) args.emplace_back(argv[i]);
    restart_installed(args);
    report(report_file, std::string("restart failed: ") + std::strerror(errno));
    return 1;
}
