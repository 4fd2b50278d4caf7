// An upload address comes from a platform's answer, so it is outside input: it is read once with
// libcurl's URL parser and checked as parsed, never matched as text.
#include "social/uploads/transport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <curl/curl.h>

namespace mirvane_lib::social {

namespace {

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};

struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void ensure_object(Job& job) {
    if (!job.session.is_object()) job.session = nlohmann::json::object();
}

}  // namespace

Result<std::string> read_file_chunk(const Job& job, std::uint64_t start, std::uint64_t end) {
    if (end < start) return invalid_data_error();
    // Non-blocking so that a pipe put where the video was cannot hold the runner at the open.
    FileHandle file{::open(job.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return io_error(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return io_error(errno);
    if (!S_ISREG(st.st_mode)) return AppError::not_found();
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(end - start));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::pread(file.fd, bytes.data() + filled, bytes.size() - filled,
                            static_cast<off_t>(start + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        if (n == 0) return unexpected_eof_error();
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

AppError untrusted_upload_address_error() {
    return AppError::platform("The network sent an upload address Mirvane doesn't trust");
}

Result<UploadAddress> check_upload_address(std::string_view address, const std::vector<std::string>& allowed_hosts) {
    UrlHandle url;
    std::string owned(address);
    if (url.h == nullptr || owned.find('\0') != std::string::npos) return untrusted_upload_address_error();
    if (curl_url_set(url.h, CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return untrusted_upload_address_error();
    auto scheme = url.get(CURLUPART_SCHEME);
    if (!scheme || lower_ascii(*scheme) != "https") return untrusted_upload_address_error();
    if (url.get(CURLUPART_USER) || url.get(CURLUPART_PASSWORD)) return untrusted_upload_address_error();
    if (auto port = url.get(CURLUPART_PORT)) {
        if (*port != "443") return untrusted_upload_address_error();
        curl_url_set(url.h, CURLUPART_PORT, nullptr, 0);
    }
    auto raw_host = url.get(CURLUPART_HOST);
    if (!raw_host || raw_host->empty()) return untrusted_upload_address_error();
    std::string host = lower_ascii(*raw_host);
    bool allowed = false;
    for (const std::string& name : allowed_hosts) {
        std::string want = lower_ascii(name);
        if (want.empty()) continue;
        if (host == want || (host.size() > want.size() + 1 && host.ends_with("." + want))) {
            allowed = true;
            break;
        }
    }
    if (!allowed) return untrusted_upload_address_error();
    if (curl_url_set(url.h, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return untrusted_upload_address_error();
    auto normalised = url.get(CURLUPART_URL);
    if (!normalised) return untrusted_upload_address_error();
    return UploadAddress{.url = *normalised, .host = host};
}

std::string video_content_type(std::string_view path) {
    std::string_view name = path;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    auto dot = name.rfind('.');
    std::string extension = dot == std::string_view::npos ? "" : lower_ascii(std::string(name.substr(dot + 1)));
    if (extension == "webm") return "video/webm";
    if (extension == "mov") return "video/quicktime";
    return "video/mp4";
}

void set_session_text(Job& job, std::string_view name, std::string text) {
    ensure_object(job);
    job.session[std::string(name)] = std::move(text);
}

void set_session_number(Job& job, std::string_view name, std::uint64_t number) {
    ensure_object(job);
    job.session[std::string(name)] = number;
}

void set_session_integer(Job& job, std::string_view name, std::int64_t number) {
    ensure_object(job);
    job.session[std::string(name)] = number;
}

void set_session_zero(Job& job, std::string_view name) { set_session_number(job, name, 0); }

void set_session_value(Job& job, std::string_view name, nlohmann::json value) {
    ensure_object(job);
    job.session[std::string(name)] = std::move(value);
}

std::string account_remote_id(std::string_view key) {
    auto colon = key.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(key.substr(colon + 1));
}

}  // namespace mirvane_lib::social
