// Uploads read the file a chunk at a time as the client asks; downloads write each chunk as it
// arrives into a partial file beside the target, which is renamed over the target only once it
// is whole and on disk, so a target that exists is always a complete file.
#include "drive/transfer.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auth/session.hpp"
#include "core/atomic.hpp"
#include "core/scope.hpp"
#include "drive/exchange.hpp"
#include "drive/paths.hpp"
#include "net/net.hpp"

namespace mirvane_lib::drive {

namespace {

constexpr std::uint64_t kMinStep = 262144;

// A file descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int next = -1) {
        if (fd >= 0) ::close(fd);
        fd = next;
    }
};

// The partial file of one download: removed when the download fails, unless it was kept on
// purpose (a failed rename leaves it for the next attempt to truncate).
struct PartialFile {
    std::string path;
    Fd file;
    bool created = false;
    bool keep = false;
    ~PartialFile() {
        file.reset();
        if (created && !keep) ::unlink(path.c_str());
    }
};

AppError too_big_download() { return AppError::invalid("That Drive file is too big."); }

}  // namespace

void ProgressMeter::restart(std::uint64_t total) {
    total_ = total;
    done_ = 0;
    last_ = 0;
}

void ProgressMeter::sent(std::uint64_t bytes) {
    done_ += bytes;
    maybe_report(done_ == total_, total_);
}

void ProgressMeter::received(std::uint64_t bytes) {
    done_ += bytes;
    maybe_report(done_ >= total_, std::max(total_, done_));
}

void ProgressMeter::maybe_report(bool completes, std::uint64_t total_shown) {
    std::uint64_t step = std::max(total_ / 100, kMinStep);
    if (!completes && done_ - last_ < step) return;
    last_ = done_;
    if (report_) report_(done_, total_shown);
}

std::string download_target(const std::string& cache_dir, const std::string& project_id, const std::string& name) {
    return cache_dir + "/drive/" + project_id + "/" + name;
}

Result<nlohmann::ordered_json> upload_file(auth::SignInState& session, const Scope& scope, const Upload& upload) {
    std::string canonical = TRY(scope_check_read(scope, upload.src));
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0) return io_error(errno);
    if (!S_ISREG(info.st_mode)) return AppError::not_found();
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kTransferLimit) return AppError::too_big();
    std::string address = TRY(drive_file_path(upload.path));

    ProgressMeter meter(upload.progress);
    Fd file;
    BodyStream stream{
        .size = size,
        .open = [&]() -> Result<void> {
            int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return io_error(errno);
            file.reset(fd);
            meter.restart(size);
            return {};
        },
        .read = [&](char* buffer, std::size_t n) -> Result<std::size_t> {
            for (;;) {
                ssize_t got = ::read(file.fd, buffer, n);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return io_error(errno);
                if (got > 0) meter.sent(static_cast<std::uint64_t>(got));
                return static_cast<std::size_t>(got);
            }
        }};
    Headers headers = {{"content-type", "application/octet-stream"}};
    if (upload.if_match) headers.emplace_back("if-match", if_match_value(*upload.if_match));
    DriveRequest request{.method = "PUT", .path = address, .headers = std::move(headers), .stream = &stream,
                         .cancel = upload.cancel};
    DriveAnswer answer = TRY(authorised_exchange(session, request));
    if (answer.status < 200 || answer.status > 299) return refused_answer_error(answer, true);
    return json_or_null(answer.body);
}

Result<std::string> download_media(auth::SignInState& session, Scope& scope, const Download& download) {
    ProjectId project = TRY(check_project_id(download.project_id));
    DrivePath path = TRY(parse_drive_path(download.path));
    const std::string folder = download.cache_dir + "/drive/" + project.text;
    const std::string target = download_target(download.cache_dir, project.text, last_segment(path));

    // The project's folder must be the one in the cache, not a link that leads out of it.
    auto inside_cache = [&]() -> Result<void> {
        std::string wanted = TRY(canonical_path(download.cache_dir)) + "/drive/" + project.text;
        if (TRY(canonical_path(folder)) != wanted) return AppError::path_not_allowed();
        return {};
    };

    // A file once there is never fetched again. A link in its place is not taken for the file:
    // it could point anywhere, and the page would be allowed to read where it points.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        TRY(inside_cache());
        return scope_allow_read(scope, target);
    }

    PartialFile partial{.path = partial_path(target)};
    ProgressMeter meter(download.progress);
    BodySink sink{
        .begin = [&](const DriveAnswer& head) -> Result<void> {
            meter.restart(head.length.value_or(0));
            TRY(create_folders(folder));
            TRY(inside_cache());
            int fd = ::open(partial.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0) return io_error(errno);
            partial.file.reset(fd);
            partial.created = true;
            return {};
        },
        .chunk = [&](std::string_view bytes) -> Result<void> {
            if (meter.done() + bytes.size() > kTransferLimit) return too_big_download();
            while (!bytes.empty()) {
                ssize_t n = ::write(partial.file.fd, bytes.data(), bytes.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return io_error(errno);
                if (n == 0) return io_error(ENOSPC);
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            return {};
        }};
    // The meter counts a chunk once it is written, so the write goes first.
    auto write_chunk = sink.chunk;
    sink.chunk = [&](std::string_view bytes) -> Result<void> {
        TRY(write_chunk(bytes));
        meter.received(bytes.size());
        return {};
    };

    DriveRequest request{.method = "GET", .path = drive_file_path(path), .sink = &sink, .cancel = download.cancel};
    DriveAnswer answer = TRY(authorised_exchange(session, request));
    if (answer.status < 200 || answer.status > 299) return refused_answer_error(answer, false);
    if (!partial.created) return AppError::server("bad answer");  // a success whose head never came
    if (::fsync(partial.file.fd) != 0) return io_error(errno);
    int fd = partial.file.fd;
    partial.file.fd = -1;
    if (::close(fd) != 0) return io_error(errno);
    if (::rename(partial.path.c_str(), target.c_str()) != 0) {
        partial.keep = true;
        return io_error(errno);
    }
    return scope_allow_read(scope, target);
}

}  // namespace mirvane_lib::drive
