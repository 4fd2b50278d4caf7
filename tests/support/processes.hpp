// Other processes as /proc shows them, to tests that look for a child or read its state. A process
// can end between any two looks: after /proc was listed, after its file was opened. Reading such a
// file then fails with ESRCH, which a C++ stream turns into an exception ("basic_filebuf::underflow
// error reading the file: No such process"); here an ended process is simply not there.
#pragma once

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace test_support {

// All that is left to read of an open file; nothing when a read fails (for a file under
// /proc/<pid>, when the process has ended since the file was opened).
inline std::optional<std::string> read_rest(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return text;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

// The text of /proc/<pid>/<name>; nothing once the process has ended.
inline std::optional<std::string> read_process_file(pid_t pid, const std::string& name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto text = read_rest(fd);
    ::close(fd);
    return text;
}

struct ProcessStat {
    pid_t pid = 0;
    std::string name;  // at most 15 bytes, as the kernel keeps it
    char state = 0;    // 'R', 'S', 'T', 'Z', ...
    pid_t parent = 0;
};

// The first fields of a /proc/<pid>/stat line. The name is in parentheses and may itself hold
// spaces and parentheses, so it ends at the line's last ')'.
inline std::optional<ProcessStat> parse_process_stat(std::string_view line) {
    auto open = line.find(" (");
    auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessStat stat;
    if (std::from_chars(line.data(), line.data() + open, stat.pid).ptr != line.data() + open) return std::nullopt;
    stat.name = std::string(line.substr(open + 2, close - open - 2));
    // ") S 1234 ..."
    if (close + 4 >= line.size() || line[close + 1] != ' ' || line[close + 3] != ' ') return std::nullopt;
    stat.state = line[close + 2];
    const char* first = line.data() + close + 4;
    if (std::from_chars(first, line.data() + line.size(), stat.parent).ec != std::errc{}) return std::nullopt;
    return stat;
}

// A process's state; nothing once it has ended (a zombie not yet reaped is still there, as 'Z').
inline std::optional<ProcessStat> process_stat(pid_t pid) {
    auto text = read_process_file(pid, "stat");
    return text ? parse_process_stat(*text) : std::nullopt;
}

// Every process that was still there when its state was read.
inline std::vector<ProcessStat> all_processes() {
    std::vector<ProcessStat> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string dir = it->path().filename().string();
        pid_t pid = 0;
        if (std::from_chars(dir.data(), dir.data() + dir.size(), pid).ptr != dir.data() + dir.size()) continue;
        if (auto stat = process_stat(pid)) found.push_back(std::move(*stat));
    }
    return found;
}

}  // namespace test_support
