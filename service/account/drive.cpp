// Drive files: metadata in SQLite, bodies on disk under fresh names so that a write never touches
// the body a reader may be streaming, and paths never reach the file system at all.
#include "account/drive.hpp"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "account/tokens.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "server/http.hpp"

namespace service {

namespace {

constexpr const char* kFilesPrefix = "/api/apps/v1/drive/files/";

bool valid_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A content-length header as a number; -1 when it is not one.
std::int64_t length_of(const std::string& text) {
    std::int64_t value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
    return value;
}

std::string iso_time(std::int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string user_dir(const Service& svc, const std::string& user_id) {
    return svc.config.data_dir + "/drive/" + user_id;
}

// The signed-in user of a drive request, or nothing with the refusal already in `res`.
std::optional<Bearer> drive_user(Service& svc, const web::Request& req, web::Response& res) {
    auto token = bearer_token(req);
    auto bearer = token ? check_access(svc, *token, Audience::service) : std::nullopt;
    if (!bearer) {
        // A request without any token is only told how to authenticate; one whose token is no
        // longer accepted is told so.
        if (!token) {
            res.set_header("www-authenticate", "Bearer");
            send_json(res, 401, {{"error_description", "Sign in to use the drive."}});
            return std::nullopt;
        }
        res.set_header("www-authenticate", "Bearer error=\"invalid_token\"");
        send_error(res, 401, "invalid_token", "The access token is not valid. Sign in again.");
        return std::nullopt;
    }
    if (bearer->scope.find(kDriveScope) == std::string::npos) {
        res.set_header("www-authenticate", "Bearer error=\"insufficient_scope\"");
        send_error(res, 403, "insufficient_scope", "This sign-in does not include the drive.");
        return std::nullopt;
    }
    return bearer;
}

// The drive path of a files request, or nothing with a 400 already in `res`.
std::optional<std::string> drive_path(const web::Request& req, web::Response& res) {
    // The decoded path after the files prefix (the routes only send requests that have it).
    std::string prefix = kFilesPrefix;
    std::string path = req.path.rfind(prefix, 0) == 0 ? req.path.substr(prefix.size()) : std::string();
    if (!is_drive_path(path)) {
        send_error(res, 400, "invalid_path", "That Drive path isn't allowed.");
        return std::nullopt;
    }
    return path;
}

struct Stored {
    std::string blob;
    std::string etag;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};

// With the database lock held.
std::optional<Stored> stored_file(Db& db, const std::string& user_id, const std::string& path) {
    auto row = db.prepare("SELECT blob, etag, size, modified FROM files WHERE user_id = ?1 AND path = ?2");
    row.bind(1, user_id).bind(2, path);
    if (!row.step()) return std::nullopt;
    return Stored{row.text(0), row.text(1), row.integer(2), row.integer(3)};
}

std::int64_t used_bytes(Db& db, const std::string& user_id) {
    auto row = db.prepare("SELECT COALESCE(SUM(size), 0), COUNT(*) FROM files WHERE user_id = ?1");
    row.bind(1, user_id);
    row.step();
    return row.integer(0);
}

// Whether an if-match header (absent: no condition) lets a write go ahead over `current`.
// The HTTP library drops a header whose value is empty, so a client that means "the version with
// the empty tag" sends the empty entity-tag `""` instead (the program does); like any tag that no
// stored version carries, it matches nothing and the write is refused.
bool if_match_allows(const web::Request& req, const std::optional<Stored>& current) {
    if (!req.has_header("if-match")) return true;
    std::string header = req.get_header_value("if-match");
    std::size_t pos = 0;
    while (pos <= header.size()) {
        std::size_t end = header.find(',', pos);
        if (end == std::string::npos) end = header.size();
        std::string tag = header.substr(pos, end - pos);
        auto first = tag.find_first_not_of(" \t");
        auto last = tag.find_last_not_of(" \t");
        tag = first == std::string::npos ? std::string() : tag.substr(first, last - first + 1);
        if (tag == "*" && current) return true;
        // Strong comparison: a weak tag never matches, and neither does an absent file.
        if (current && !tag.empty() && constant_time_eq(tag, current->etag)) return true;
        pos = end + 1;
    }
    return false;
}

Json file_json(const std::string& path, const Stored& file) {
    return {{"path", path}, {"size", file.size}, {"etag", file.etag}, {"modified", iso_time(file.modified)}};
}

void get_file(Service& svc, const web::Request& req, web::Response& res) {
    auto user = drive_user(svc, req, res);
    if (!user) return;
    auto path = drive_path(req, res);
    if (!path) return;
    std::optional<Stored> file;
    int fd = -1;
    {
        // Opened under the lock, so a write that replaces the body cannot remove it in between.
        std::lock_guard lock(svc.db.lock());
        file = stored_file(svc.db, user->user_id, *path);
        if (file) fd = ::open((user_dir(svc, user->user_id) + "/" + file->blob).c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (!file) return send_error(res, 404, "not_found", "That file isn't on the Drive.");
    if (fd < 0) return send_error(res, 500, "server_error", "The Drive could not read that file.");
    auto owner = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    res.status = 200;
    res.set_header("etag", file->etag);
    res.set_header("cache-control", "private, no-store");
    res.set_content_provider(static_cast<std::size_t>(file->size), "application/octet-stream",
                             [owner](std::size_t offset, std::size_t length, web::DataSink& sink) {
                                 char buffer[65536];
                                 std::size_t want = std::min(length, sizeof buffer);
                                 ssize_t n = ::pread(*owner, buffer, want, static_cast<off_t>(offset));
                                 if (n <= 0) return false;
                                 return sink.write(buffer, static_cast<std::size_t>(n));
                             });
}

struct UploadHead {
    Bearer user;
    std::string path;
    std::optional<std::int64_t> declared;  // the content-length, when the client sent one
};

// Everything about an upload that its head alone decides; a refusal is left in `res`. It runs
// twice for a client that asks before sending the body: once to answer the expect-100 (so a
// refused body is never sent) and once when the body comes.
std::optional<UploadHead> judge_upload_head(Service& svc, const web::Request& req, web::Response& res) {
    auto user = drive_user(svc, req, res);
    if (!user) return std::nullopt;
    auto path = drive_path(req, res);
    if (!path) return std::nullopt;
    UploadHead head{.user = *user, .path = *path};
    if (req.has_header("content-length")) {
        head.declared = length_of(req.get_header_value("content-length"));
        if (*head.declared < 0) {
            send_error(res, 400, "invalid_request", "The content-length is not a number.");
            return std::nullopt;
        }
        if (*head.declared > svc.config.max_file) {
            send_error(res, 413, "too_big", "That file is bigger than the Drive takes.");
            return std::nullopt;
        }
    }
    std::lock_guard lock(svc.db.lock());
    auto current = stored_file(svc.db, user->user_id, *path);
    if (!if_match_allows(req, current)) {
        send_error(res, 412, "precondition_failed", "The Drive copy changed since you last read it.");
        return std::nullopt;
    }
    if (head.declared && used_bytes(svc.db, user->user_id) - (current ? current->size : 0) + *head.declared > svc.config.quota) {
        send_error(res, 507, "drive_full", "Your Drive is full.");
        return std::nullopt;
    }
    return head;
}

void put_file(Service& svc, const web::Request& req, web::Response& res, const web::ContentReader& reader) {
    auto head = judge_upload_head(svc, req, res);
    if (!head) {
        // A body within the limit is read and dropped, so that the client, still sending, gets
        // to read the refusal rather than a reset connection. A larger one is not worth reading.
        std::int64_t length = req.has_header("content-length") ? length_of(req.get_header_value("content-length")) : 0;
        if (length >= 0 && length <= svc.config.max_file) reader([](const char*, std::size_t) { return true; });
        return;
    }
    auto refuse = [&](int status, const char* error, const char* description) {
        send_error(res, status, error, description);
    };
    const Bearer& user = head->user;
    const std::string& path = head->path;

    std::string dir = user_dir(svc, user.user_id);
    if (!make_private_dir(dir)) return refuse(500, "server_error", "The Drive could not store that file.");
    std::string blob = random_token(18);
    std::string temp = dir + "/." + blob + ".tmp";
    std::string final_path = dir + "/" + blob;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return refuse(500, "server_error", "The Drive could not store that file.");
    std::int64_t received = 0;
    enum class Stop { none, too_big, write_failed, disk_full } stop = Stop::none;
    bool complete = reader([&](const char* data, std::size_t length) {
        received += static_cast<std::int64_t>(length);
        if (received > svc.config.max_file) {
            stop = Stop::too_big;
            return false;
        }
        while (length > 0) {
            ssize_t n = ::write(fd, data, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                stop = errno == ENOSPC || errno == EDQUOT ? Stop::disk_full : Stop::write_failed;
                return false;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    });
    bool synced = sync_and_close(fd);
    auto discard = [&](const std::string& file) { ::unlink(file.c_str()); };
    if (!complete || !synced) {
        discard(temp);
        switch (stop) {
            case Stop::too_big: return refuse(413, "too_big", "That file is bigger than the Drive takes.");
            case Stop::disk_full: return refuse(507, "drive_full", "The Drive has no room left.");
            case Stop::write_failed: return refuse(500, "server_error", "The Drive could not store that file.");
            case Stop::none:
                return refuse(synced ? 400 : 500, "incomplete", "The file did not arrive whole.");
        }
    }
    if (::rename(temp.c_str(), final_path.c_str()) != 0 || !fsync_dir(dir)) {
        discard(temp);
        return refuse(500, "server_error", "The Drive could not store that file.");
    }

    // The condition and the quota are judged again here, with the body in hand, under the same
    // lock as the update: of two writers holding the same tag, exactly one gets through.
    Stored stored{.blob = blob, .etag = "\"" + random_token(15) + "\"", .size = received, .modified = svc.clock.now_ms()};
    std::optional<Stored> previous;
    int status = 0;
    {
        std::lock_guard lock(svc.db.lock());
        Transaction tx(svc.db);
        previous = stored_file(svc.db, user.user_id, path);
        if (!if_match_allows(req, previous)) {
            status = 412;
        } else if (used_bytes(svc.db, user.user_id) - (previous ? previous->size : 0) + received > svc.config.quota) {
            status = 507;
        } else {
            svc.db.prepare("INSERT INTO files (user_id, path, blob, size, etag, modified) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                           "ON CONFLICT (user_id, path) DO UPDATE SET blob = ?3, size = ?4, etag = ?5, modified = ?6")
                .bind(1, user.user_id)
                .bind(2, path)
                .bind(3, stored.blob)
                .bind(4, stored.size)
                .bind(5, stored.etag)
                .bind(6, stored.modified)
                .run();
            tx.commit();
            status = previous ? 200 : 201;
        }
    }
    if (status == 412) {
        discard(final_path);
        return send_error(res, 412, "precondition_failed", "The Drive copy changed since you last read it.");
    }
    if (status == 507) {
        discard(final_path);
        return send_error(res, 507, "drive_full", "Your Drive is full.");
    }
    if (previous) discard(dir + "/" + previous->blob);
    res.set_header("etag", stored.etag);
    send_json(res, status, file_json(path, stored));
}

void delete_file(Service& svc, const web::Request& req, web::Response& res) {
    auto user = drive_user(svc, req, res);
    if (!user) return;
    auto path = drive_path(req, res);
    if (!path) return;
    std::optional<Stored> current;
    {
        std::lock_guard lock(svc.db.lock());
        current = stored_file(svc.db, user->user_id, *path);
        if (!current) return send_error(res, 404, "not_found", "That file isn't on the Drive.");
        if (!if_match_allows(req, current))
            return send_error(res, 412, "precondition_failed", "The Drive copy changed since you last read it.");
        svc.db.prepare("DELETE FROM files WHERE user_id = ?1 AND path = ?2").bind(1, user->user_id).bind(2, *path).run();
    }
    ::unlink((user_dir(svc, user->user_id) + "/" + current->blob).c_str());
    res.status = 204;
}

void list_files(Service& svc, const web::Request& req, web::Response& res) {
    auto user = drive_user(svc, req, res);
    if (!user) return;
    std::string prefix = query_param(req, "prefix");
    if (prefix.size() > 512 || prefix.find("..") != std::string::npos || has_control_characters(prefix) ||
        !valid_utf8(prefix))
        return send_error(res, 400, "invalid_path", "That Drive path isn't allowed.");
    constexpr int kMaxEntries = 1000;
    Json files = Json::array();
    bool truncated = false;
    {
        std::lock_guard lock(svc.db.lock());
        // substr and length both count characters of the same text, so this is a plain prefix test
        // with nothing in the prefix read as a pattern.
        auto rows = svc.db.prepare(
            "SELECT path, blob, etag, size, modified FROM files WHERE user_id = ?1 AND substr(path, 1, length(?2)) = ?2 "
            "ORDER BY path LIMIT ?3");
        rows.bind(1, user->user_id).bind(2, prefix).bind(3, std::int64_t{kMaxEntries + 1});
        while (rows.step()) {
            if (files.size() == kMaxEntries) {
                truncated = true;
                break;
            }
            files.push_back(file_json(rows.text(0), Stored{rows.text(1), rows.text(2), rows.integer(3), rows.integer(4)}));
        }
    }
    send_json(res, 200, {{"files", files}, {"truncated", truncated}});
}

void usage(Service& svc, const web::Request& req, web::Response& res) {
    auto user = drive_user(svc, req, res);
    if (!user) return;
    std::int64_t used = 0;
    std::int64_t count = 0;
    {
        std::lock_guard lock(svc.db.lock());
        auto row = svc.db.prepare("SELECT COALESCE(SUM(size), 0), COUNT(*) FROM files WHERE user_id = ?1");
        row.bind(1, user->user_id);
        row.step();
        used = row.integer(0);
        count = row.integer(1);
    }
    send_json(res, 200, {{"used", used}, {"quota", svc.config.quota}, {"maxFile", svc.config.max_file}, {"files", count}});
}

}  // namespace

bool is_drive_path(const std::string& path) {
    if (path.empty() || path.size() > 512 || path.front() == '/' || path.find('\\') != std::string::npos ||
        has_control_characters(path) || !valid_utf8(path))
        return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

int drive_expect_continue(Service& svc, const web::Request& req, web::Response& res) {
    if (req.method != "PUT" || req.path.rfind(kFilesPrefix, 0) != 0) return 100;
    return judge_upload_head(svc, req, res) ? 100 : res.status;
}

void remove_drive_bodies(Service& svc, const std::string& user_id) {
    std::error_code ec;
    std::filesystem::remove_all(user_dir(svc, user_id), ec);
}

void sweep_drive_bodies(Service& svc) {
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator(svc.config.data_dir + "/drive", ec)) {
        if (!dir.is_directory()) continue;
        std::string user_id = dir.path().filename().string();
        std::set<std::string> kept;
        {
            std::lock_guard lock(svc.db.lock());
            auto rows = svc.db.prepare("SELECT blob FROM files WHERE user_id = ?1");
            rows.bind(1, user_id);
            while (rows.step()) kept.insert(rows.text(0));
        }
        std::vector<std::filesystem::path> gone;
        for (const auto& file : std::filesystem::directory_iterator(dir.path(), ec))
            if (!kept.contains(file.path().filename().string())) gone.push_back(file.path());
        for (const auto& file : gone) std::filesystem::remove(file, ec);
        if (kept.empty()) std::filesystem::remove(dir.path(), ec);
    }
}

void add_drive_routes(web::Server& server, Service& svc) {
    // Upload bodies wait beside the drive's own files, on the same disk.
    server.limits().spool_dir = svc.config.data_dir + "/drive";
    // Any byte after the prefix, line breaks included, so that the path check sees and refuses them.
    const std::string file_route = R"(/api/apps/v1/drive/files/([\s\S]+))";
    server.Get(file_route, [&svc](const web::Request& req, web::Response& res) { get_file(svc, req, res); });
    // An upload's head is judged before its body is read: a refused upload is never received.
    server.Put(
        file_route, [&svc](const web::Request& req, web::Response& res) { return drive_expect_continue(svc, req, res); },
        [&svc](const web::Request& req, web::Response& res, const web::ContentReader& reader) {
            put_file(svc, req, res, reader);
        },
        static_cast<std::uint64_t>(svc.config.max_file));
    server.Delete(file_route,
                  [&svc](const web::Request& req, web::Response& res) { delete_file(svc, req, res); });
    server.Get("/api/apps/v1/drive/files",
               [&svc](const web::Request& req, web::Response& res) { list_files(svc, req, res); });
    server.Get("/api/apps/v1/drive/usage",
               [&svc](const web::Request& req, web::Response& res) { usage(svc, req, res); });
}

}  // namespace service
