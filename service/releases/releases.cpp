// Serving the release feed and its packages from the releases folder.
#include "releases/releases.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_reader.hpp"
#include "server/http.hpp"

namespace service {

namespace {

std::optional<std::string> read_small_file(const std::string& path) {
    struct stat st{};
    // Descriptions and signatures are small; anything else in their place is not one.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1024 * 1024) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string without_trailing_slash(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

bool release_file_name_ok(const std::string& name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<nlohmann::json> release_feed(const std::string& folder, const std::string& base) {
    if (folder.empty()) return std::nullopt;
    auto text = read_small_file(folder + "/release.json");
    if (!text) return std::nullopt;
    auto release = read_json(*text);
    if (!release.is_object()) return std::nullopt;
    auto version = string_member(release, "version");
    if (!version || version->empty()) return std::nullopt;
    auto platforms_in = release.find("platforms");
    if (platforms_in == release.end() || !platforms_in->is_object()) return std::nullopt;

    nlohmann::json platforms = nlohmann::json::object();
    for (const auto& [platform, file] : platforms_in->items()) {
        if (!file.is_string() || !release_file_name_ok(file.get<std::string>())) continue;
        std::string name = file.get<std::string>();
        auto signature = read_small_file(folder + "/" + name + ".minisig");
        if (!signature || !regular_file(folder + "/" + name)) continue;
        platforms[platform] = {{"url", without_trailing_slash(base) + kReleaseFilesPath + name},
                               {"signature", base64(*signature)}};
    }
    nlohmann::json feed = {{"version", *version},
                           {"notes", string_member(release, "notes").value_or("")},
                           {"pub_date", string_member(release, "date").value_or("")},
                           {"platforms", platforms}};
    return feed;
}

void add_release_routes(web::Server& server, std::string folder, std::string base) {
    server.Get(kReleaseFeedPath, [folder, base](const web::Request&, web::Response& res) {
        auto feed = release_feed(folder, base);
        if (!feed) {
            send_error(res, 404, "not_found", "No release is published here.");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        send_json(res, 200, *feed);
    });
    // Appended piece by piece: g++ 12 takes `std::string(constant) + "..."` for a write past the
    // string (-Warray-bounds) when optimising.
    std::string files_route = kReleaseFilesPath;
    files_route += "([^/]+)";
    server.Get(files_route, [folder](const web::Request& req, web::Response& res) {
        std::string name = req.matches[1];
        // Only plain names of regular files in the folder itself, so no address reaches another file.
        if (folder.empty() || !release_file_name_ok(name)) {
            send_error(res, 404, "not_found", "No such file.");
            return;
        }
        std::string path = folder + "/" + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
            // Out of descriptors is the server's state, not the file's: the client is told to come back.
            res.set_header("retry-after", "5");
            send_error(res, 503, "busy", "The server is busy. Try again in a moment.");
            return;
        }
        struct stat st{};
        bool found = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (fd >= 0) ::close(fd);
        if (!found) {
            send_error(res, 404, "not_found", "No such file.");
            return;
        }
        // Packages can be large: they are streamed, never read whole, and a download holds no
        // descriptor between its pieces (a crowd of downloads never read would otherwise hold one
        // each). Each piece comes from the same file, or the download ends.
        res.set_content_provider(static_cast<std::size_t>(st.st_size), "application/octet-stream",
                                 [path, device = st.st_dev, inode = st.st_ino](std::size_t offset, std::size_t length,
                                                                               web::DataSink& sink) {
                                     int piece_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                                     if (piece_fd < 0) return false;
                                     struct stat now{};
                                     char buf[65536];
                                     ssize_t n = -1;
                                     if (::fstat(piece_fd, &now) == 0 && now.st_dev == device && now.st_ino == inode)
                                         n = ::pread(piece_fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
                                     ::close(piece_fd);
                                     if (n <= 0) return false;
                                     return sink.write(buf, static_cast<std::size_t>(n));
                                 });
    });
}

}  // namespace service
