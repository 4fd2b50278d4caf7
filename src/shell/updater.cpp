#include "shell/updater.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_reader.hpp"
#include "net/net.hpp"
#include "shell/minisign.hpp"

#ifndef MIRVANE_UPDATER_FEED_URL
#define MIRVANE_UPDATER_FEED_URL ""
#endif
#ifndef MIRVANE_UPDATER_PUBLIC_KEY
#define MIRVANE_UPDATER_PUBLIC_KEY ""
#endif

namespace mirvane_lib::shell {

namespace {

constexpr const char* kPlatform =
#if defined(__aarch64__)
    "linux-aarch64";
#else
    "linux-x86_64";
#endif

AppError bad_feed(const std::string& why) { return AppError::invalid("The release feed can't be used: " + why + "."); }

// "scheme://authority" of an address, without the path.
std::optional<std::string> origin_of(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    auto path = url.find('/', scheme + 3);
    if (path == scheme + 3) return std::nullopt;
    return url.substr(0, path);
}

std::optional<std::vector<std::uint8_t>> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string string_or_empty(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The version the release key signed for a package: the "version:" field of its signature's
// trusted comment (fields are separated by tabs or spaces, as "timestamp:...\tversion:1.5.0").
// The feed's own `version` is not signed, so it never decides on its own what is newer.
Result<std::string> signed_version(const UpdaterConfig& config, const std::string& signature) {
    auto comment = minisign_trusted_comment(config.public_key, signature);
    if (!comment.ok()) return bad_feed("its package's signature can't be trusted (" + comment.error() + ")");
    std::optional<std::string> version;
    const std::string& text = comment->text;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of(" \t", start);
        if (end == std::string::npos) end = text.size();
        std::string field = text.substr(start, end - start);
        if (field.rfind("version:", 0) == 0) {
            if (version) return bad_feed("its package's signature names more than one version");
            version = field.substr(8);
        }
        start = end + 1;
    }
    if (!version) return bad_feed("its package's signature names no version");
    auto digit = version->find_first_of("0123456789");
    if (digit == std::string::npos || !parse_version(version->substr(digit)))
        return bad_feed("its package's signature names no version");
    return version->substr(digit);
}

// Whether the update may replace this build: the release key signed exactly its version, and that
// version is newer than the running one.
Result<void> check_signed_newer(const UpdaterConfig& config, const Update& update) {
    std::string version = TRY(signed_version(config, update.signature));
    if (parse_version(version) != parse_version(update.version))
        return bad_feed("its version is not the one its package was signed as");
    if (!version_newer(version, config.current_version))
        return AppError::invalid("The update isn't newer than this version of Mirvane, so it was not installed.");
    return {};
}

// The program's file as the kernel names it. Once an install has replaced that file the link names
// the replaced image, which no longer has a name, with " (deleted)" added: the name without it is
// where the installed file now is.
std::string read_executable_link() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted) && ::access(path.c_str(), F_OK) != 0)
        path.resize(path.size() - kDeleted.size());
    return path;
}

}  // namespace

const std::string& installed_executable() {
    // Resolved once: start-up asks before anything can be installed, so installs and the restart
    // all name the file the program was started from, however often it was replaced since.
    static const std::string executable = read_executable_link();
    return executable;
}

void restart_installed(const std::vector<std::string>& args) {
    // Not /proc/self/exe: after an install that is the replaced image, and the restart would bring
    // back the old version.
    const std::string& program = installed_executable();
    if (program.empty()) {
        errno = ENOENT;
        return;
    }
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
}

UpdaterConfig build_updater_config(const std::string& cache_dir) {
    const std::string& executable = installed_executable();
    return UpdaterConfig{.feed_url = MIRVANE_UPDATER_FEED_URL,
                         .public_key = MIRVANE_UPDATER_PUBLIC_KEY,
                         .current_version = MIRVANE_VERSION,
                         .platform = kPlatform,
                         .cache_dir = cache_dir,
                         .executable = executable};
}

bool updater_available(const UpdaterConfig& config) {
    return !config.feed_url.empty() && !config.public_key.empty() && !config.executable.empty();
}

std::optional<std::array<std::uint64_t, 4>> parse_version(std::string_view text) {
    // Read from the end: an optional "-tag" of letters, digits, dots and dashes, then three numbers.
    std::uint64_t released = 1;
    std::string_view numbers = text;
    auto dash = text.find('-');
    // The tag starts at the first dash after the last run of "digits.digits.digits".
    for (std::size_t at = dash; at != std::string_view::npos; at = text.find('-', at + 1)) {
        std::string_view head = text.substr(0, at);
        if (!head.empty() && head.back() >= '0' && head.back() <= '9') {
            std::string_view tag = text.substr(at + 1);
            bool ok = !tag.empty();
            for (char c : tag)
                ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                            c == '-');
            if (ok) {
                numbers = head;
                released = 0;
                break;
            }
        }
    }
    std::array<std::uint64_t, 4> out{0, 0, 0, released};
    std::size_t end = numbers.size();
    for (int part = 2; part >= 0; --part) {
        std::size_t start = end;
        while (start > 0 && numbers[start - 1] >= '0' && numbers[start - 1] <= '9') --start;
        if (start == end) return std::nullopt;
        auto [ptr, ec] = std::from_chars(numbers.data() + start, numbers.data() + end, out[part]);
        if (ec != std::errc() || ptr != numbers.data() + end) return std::nullopt;
        if (part > 0) {
            if (start == 0 || numbers[start - 1] != '.') return std::nullopt;
            end = start - 1;
        } else if (start > 0 && numbers[start - 1] >= '0' && numbers[start - 1] <= '9') {
            return std::nullopt;
        }
    }
    return out;
}

bool version_newer(std::string_view candidate, std::string_view current) {
    auto a = parse_version(candidate);
    auto b = parse_version(current);
    return a && b && *a > *b;
}

nlohmann::ordered_json to_json(const Update& update) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = update.version;
    out["currentVersion"] = update.current_version;
    out["date"] = update.date;
    out["notes"] = update.notes;
    out["raw"] = update.raw;
    return out;
}

Result<std::optional<Update>> read_feed(const UpdaterConfig& config, const nlohmann::json& feed) {
    if (!feed.is_object()) return bad_feed("it is not a JSON object");
    std::string version = string_or_empty(feed, "version");
    auto digit = version.find_first_of("0123456789");
    if (digit == std::string::npos) return bad_feed("it names no version");
    version = version.substr(digit);
    if (!parse_version(version)) return bad_feed("its version is not a version");
    if (!version_newer(version, config.current_version)) return std::optional<Update>();

    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object()) return bad_feed("it lists no platforms");
    auto entry = platforms->find(config.platform);
    if (entry == platforms->end() || !entry->is_object()) return bad_feed("it has no package for this system");
    std::string url = string_or_empty(*entry, "url");
    std::string signature = string_or_empty(*entry, "signature");
    if (signature.empty()) return bad_feed("its package has no signature");
    // Packages come only from the feed's own server: the feed may not send the program elsewhere.
    auto feed_origin = origin_of(config.feed_url);
    if (!feed_origin || url.rfind(*feed_origin + "/", 0) != 0) return bad_feed("its package is on another server");
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return bad_feed("its package address is malformed");

    Update update{.version = version,
                  .current_version = config.current_version,
                  .date = string_or_empty(feed, "pub_date"),
                  .notes = string_or_empty(feed, "notes"),
                  .raw = feed,
                  .url = url,
                  .signature = signature};
    // The feed's version only decides against updating; for, it must be the signed one.
    TRY(check_signed_newer(config, update));
    return std::optional<Update>(std::move(update));
}

Result<std::optional<Update>> check_for_update(const UpdaterConfig& config,
                                               const std::vector<std::pair<std::string, std::string>>& headers) {
    if (!updater_available(config)) return AppError::invalid(kUpdaterUnavailable);
    auto all_headers = headers;
    all_headers.emplace_back("accept", "application/json");
    HttpReply reply = TRY(http_get(HttpGet{.url = config.feed_url,
                                           .headers = all_headers,
                                           .timeout = std::chrono::milliseconds(30000),
                                           .body_limit = kJsonBodyLimit,
                                           .build_address = true}));
    if (reply.status == 404) return std::optional<Update>();
    if (reply.status < 200 || reply.status > 299)
        return AppError::server("the release feed answered " + std::to_string(reply.status));
    auto feed = mirvane_lib::read_json(reply.body);
    return read_feed(config, feed);
}

Result<VerifiedPackage> download_update(const UpdaterConfig& config, const Update& update,
                                        const DownloadProgress& progress) {
    if (!updater_available(config)) return AppError::invalid(kUpdaterUnavailable);
    // The address was checked against the feed's origin when the feed was read; check again, since
    // an update record can be built by hand.
    auto feed_origin = origin_of(config.feed_url);
    if (!feed_origin || update.url.rfind(*feed_origin + "/", 0) != 0)
        return bad_feed("its package is on another server");
    TRY(check_signed_newer(config, update));
    std::string target = config.cache_dir + "/updates/mirvane-update.bin";
    TRY(download_to_file_blocking(DownloadRequest{.transfer_id = std::nullopt,
                                                  .url = update.url,
                                                  .target = target,
                                                  .cancel = nullptr,
                                                  .limit = kDownloadLimit,
                                                  .build_address = true},
                                  progress));
    auto bytes = read_bytes(target);
    if (!bytes) return io_error(errno);
    if (auto why = minisign_verify(config.public_key, update.signature, *bytes)) {
        ::unlink(target.c_str());
        return AppError::invalid("The downloaded update failed its signature check (" + *why +
                                 "), so it was deleted.");
    }
    return VerifiedPackage{.update = update, .path = target};
}

Result<void> install_update(const UpdaterConfig& config, const VerifiedPackage& package) {
    if (!updater_available(config)) return AppError::invalid(kUpdaterUnavailable);
    // The file may have changed in the cache since it was checked: what is installed is exactly
    // the bytes checked here.
    auto bytes = read_bytes(package.path);
    if (!bytes || minisign_verify(config.public_key, package.update.signature, *bytes))
        return AppError::invalid("The update isn't verified, so it was not installed.");
    TRY(check_signed_newer(config, package.update));

    const std::string& exe = config.executable;
    struct stat old{};
    if (::stat(exe.c_str(), &old) != 0) return io_error(errno);
    std::string temp = parent_of(exe) + "/.mirvane-update-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return io_error(errno);
    auto fail = [&](int err) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return io_error(err);
    };
    std::size_t written = 0;
    while (written < bytes->size()) {
        ssize_t n = ::write(fd, bytes->data() + written, bytes->size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        fd = -1;
        return fail(errno);
    }
    fd = -1;

    // The old file stays reachable until the new one is in its place.
    std::string aside = exe + ".old";
    ::unlink(aside.c_str());
    if (::link(exe.c_str(), aside.c_str()) != 0) return fail(errno);
    if (::rename(temp.c_str(), exe.c_str()) != 0) {
        int err = errno;
        ::unlink(aside.c_str());
        return fail(err);
    }
    // The rename reaches the disk before the old file is let go.
    int dir = ::open(parent_of(exe).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    ::unlink(aside.c_str());
    ::unlink(package.path.c_str());
    return {};
}

}  // namespace mirvane_lib::shell
