#include "media/confine.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/log.hpp"

namespace mirvane_lib::media {

namespace {

// Debian 12's kernel headers describe only the first two ABI versions. The later rights and the
// two later members of the ruleset record are fixed by the kernel's interface, so they are
// spelled out here; the kernel reads as much of the record as the given size covers.
constexpr std::uint64_t fs_truncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t fs_ioctl_dev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t net_bind_tcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t net_connect_tcp = 1ULL << 1;
constexpr std::uint64_t scope_abstract_unix_socket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scope_signal = 1ULL << 1;

struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

constexpr std::uint64_t fs_read = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t fs_list = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t fs_execute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr std::uint64_t fs_write = LANDLOCK_ACCESS_FS_WRITE_FILE | fs_truncate;
constexpr std::uint64_t fs_make_and_remove_files = LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE;
// The rights a rule on a file (not a folder) may carry; the kernel refuses any other on one.
constexpr std::uint64_t fs_file_rights = fs_execute | LANDLOCK_ACCESS_FS_WRITE_FILE | fs_read | fs_truncate | fs_ioctl_dev;

// Everything the kernel of `abi` can refuse is handled, so that a child gets only what a rule
// grants. Rights the kernel does not know are left out, or it would refuse the whole ruleset.
RulesetAttr handled_for(int abi) {
    RulesetAttr attr{.handled_access_fs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1, .handled_access_net = 0,
                     .scoped = 0};
    if (abi >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) attr.handled_access_fs |= fs_truncate;
    // No rule ever grants a port: where the kernel can, a confined child opens no TCP connection.
    if (abi >= 4) attr.handled_access_net = net_bind_tcp | net_connect_tcp;
    if (abi >= 5) attr.handled_access_fs |= fs_ioctl_dev;
    // Nor can it signal or reach through abstract sockets anything outside its own confinement.
    if (abi >= 6) attr.scoped = scope_abstract_unix_socket | scope_signal;
    return attr;
}

std::size_t attr_size_for(int abi) {
    if (abi >= 6) return sizeof(RulesetAttr);
    if (abi >= 4) return offsetof(RulesetAttr, scoped);
    return offsetof(RulesetAttr, handled_access_net);
}

int probe_abi() {
    long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return v > 0 ? static_cast<int>(v) : 0;
}

std::atomic<int> abi_override{-1};
std::atomic<bool> said_unavailable{false};

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool unreachable_anyway(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == ENAMETOOLONG;
}

Result<void> add_rule(int ruleset, int path_fd, std::uint64_t rights, std::uint64_t handled) {
    struct stat st {};
    if (::fstat(path_fd, &st) != 0) return io_error(errno);
    if (!S_ISDIR(st.st_mode)) rights &= fs_file_rights;
    landlock_path_beneath_attr rule{.allowed_access = rights & handled, .parent_fd = path_fd};
    if (rule.allowed_access == 0) return {};
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) return io_error(errno);
    return {};
}

// A path to read or run: the rule lands on what the path names after every link, since that is
// what the child will open.
Result<void> allow_existing(int ruleset, const std::string& path, std::uint64_t rights, std::uint64_t handled) {
    Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.fd < 0) {
        if (unreachable_anyway(errno)) return {};
        return io_error(errno);
    }
    return add_rule(ruleset, fd.fd, rights, handled);
}

// Opens a write target without following a link in its last component.
Result<int> open_write_target(const std::string& path, bool folder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENOENT || attempt > 0) return io_error(errno);
        if (folder) {
            std::error_code ec;
            std::filesystem::create_directories(path, ec);
            if (ec) return io_error(ec);
        } else {
            int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (made < 0 && errno != EEXIST) return io_error(errno);
            if (made >= 0) ::close(made);
        }
    }
    return io_error(ENOENT);
}

Result<void> allow_write(int ruleset, const std::string& path, bool folder, std::uint64_t handled) {
    Fd fd(TRY(open_write_target(path, folder)));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return io_error(errno);
    if (S_ISLNK(st.st_mode)) return io_error(ELOOP);
    if (folder && !S_ISDIR(st.st_mode)) return io_error(ENOTDIR);
    if (!folder && S_ISDIR(st.st_mode)) return io_error(EISDIR);
    const std::uint64_t rights = folder ? fs_read | fs_list | fs_write | fs_make_and_remove_files : fs_read | fs_write;
    return add_rule(ruleset, fd.fd, rights, handled);
}

}  // namespace

int landlock_abi() {
    int forced = abi_override.load();
    if (forced >= 0) return forced;
    static const int abi = probe_abi();
    return abi;
}

Ruleset::~Ruleset() {
    if (fd_ >= 0) ::close(fd_);
}

Ruleset& Ruleset::operator=(Ruleset&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Result<Ruleset> build_ruleset(const Confinement& confinement, int abi) {
    RulesetAttr attr = handled_for(abi);
    int fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, attr_size_for(abi), 0));
    if (fd < 0) return io_error(errno);
    Ruleset ruleset(fd);
    const std::uint64_t handled = attr.handled_access_fs;
    for (const auto& path : confinement.read) TRY(allow_existing(fd, path, fs_read | fs_list, handled));
    for (const auto& path : confinement.execute) TRY(allow_existing(fd, path, fs_read | fs_execute, handled));
    for (const auto& path : confinement.write_files) TRY(allow_write(fd, path, false, handled));
    for (const auto& path : confinement.write_folders) TRY(allow_write(fd, path, true, handled));
    return ruleset;
}

Confinement ffmpeg_confinement(std::vector<std::string> read, std::vector<std::string> write) {
    // What ffmpeg 5.1 needs beyond its job, found with strace over every encoder that exports
    // use (libx264, libx265, libvpx-vp9, libaom-av1, libsvtav1, prores_ks, dnxhd, gif, aac,
    // libopus, libmp3lame, flac):
    // - the library folders, to map its libraries; the dynamic loader in them must also be
    //   executable, since the kernel opens it as the program's interpreter. Missing ones drop out.
    // - the loader's cache, which names where each library lives;
    // - /dev/null and /dev/urandom (random seeds, such as Matroska's track numbers);
    // - the processor and memory-node topology under /sys/devices/system and /proc/cpuinfo:
    //   libnuma (for x265) and SVT-AV1 size their thread pools from them, and without them x265
    //   runs without a pool at all.
    // Refused on purpose, since every library copes with the refusal and the output is
    // unchanged: /proc/filesystems and /proc/mounts (libselinux looking for its file system),
    // /proc/self/status (libnuma's allowed memory nodes; opened here it would name this process,
    // not the child), /proc/sys/vm/overcommit_memory (malloc tuning) and /proc/stat (glibc's
    // processor count when /sys cannot be read).
    Confinement out;
    out.execute = {"/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib"};
    out.read = std::move(read);
    for (const char* path : {"/etc/ld.so.cache", "/dev/null", "/dev/urandom", "/sys/devices/system/cpu",
                             "/sys/devices/system/node", "/proc/cpuinfo"})
        out.read.emplace_back(path);
    for (auto& path : write) {
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
            out.write_folders.push_back(std::move(path));
        else
            out.write_files.push_back(std::move(path));
    }
    return out;
}

void add_render_node(std::vector<std::string>& write) {
    std::error_code ec;
    if (std::filesystem::exists("/dev/dri/renderD128", ec)) write.emplace_back("/dev/dri/renderD128");
}

void note_confinement_unavailable() {
    if (said_unavailable.exchange(true)) return;
    log_line("this kernel offers no Landlock, so ffmpeg runs without file confinement");
}

#ifdef MIRVANE_TEST_SEAMS
void set_landlock_abi_for_tests(std::optional<int> abi) {
    abi_override.store(abi ? *abi : -1);
    said_unavailable.store(false);
}
#endif

}  // namespace mirvane_lib::media
