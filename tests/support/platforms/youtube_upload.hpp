// The YouTube Data API's resumable upload, its thumbnail and playlist calls, added to the YouTube
// stand-in. It refuses what YouTube refuses: a session without its length and type, chunks out of
// order or with a wrong Content-Range, a middle chunk that is not a multiple of 256 KiB, a
// thumbnail over 2 MiB, a playlist item for a video it does not hold. It keeps no bytes, only a
// running SHA-256 of the assembled file, so a 2 GiB upload costs it no memory. It may lose the
// answer to the insert that opens a session, or to the chunk that completes the video after the
// video was made; a status query on the session is where a client finds the video again.
#pragma once

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "support/platforms/stand_in.hpp"

namespace test_support::platforms {

// What a byte-upload route does to one chunk request, decided before the chunk is looked at.
enum class ChunkFault {
    none,
    drop,            // the connection closes before any byte is kept
    keep_then_drop,  // part of the chunk is kept (YouTube: whole 256 KiB units; TikTok: the chunk), the answer is lost
    server_error,    // 503
    rate_limited,    // 429 with "retry-after: 1"
};

// A SHA-256 fed piece by piece.
class RunningDigest {
public:
    RunningDigest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void add(const char* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Reads "bytes A-B/T" or "bytes */T".
struct ContentRange {
    bool query = false;
    std::uint64_t first = 0, last = 0, total = 0;
};
inline std::optional<ContentRange> parse_content_range(const std::string& text) {
    auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
        std::uint64_t v = 0;
        if (s.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
        return v;
    };
    std::string_view t = text;
    if (t.rfind("bytes ", 0) != 0) return std::nullopt;
    t.remove_prefix(6);
    auto slash = t.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto total = number(t.substr(slash + 1));
    if (!total) return std::nullopt;
    std::string_view range = t.substr(0, slash);
    if (range == "*") return ContentRange{.query = true, .total = *total};
    auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = number(range.substr(0, dash));
    auto last = number(range.substr(dash + 1));
    if (!first || !last || *last < *first || *last >= *total) return std::nullopt;
    return ContentRange{.first = *first, .last = *last, .total = *total};
}

inline void drop_answer(httplib::Response& res) {
    res.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

class YouTubeUploads {
public:
    static constexpr std::uint64_t kUnit = 256 * 1024;

    // What the stand-in knows of one upload session.
    struct Upload {
        std::string id;
        std::uint64_t size = 0;
        std::string content_type;
        Json metadata;                 // the session body
        std::uint64_t received = 0;    // bytes held, in order from 0
        std::string sha256;            // of the assembled file, once every byte is held
        std::string video_id;          // once every byte is held
        std::uint64_t bytes_in = 0;    // every chunk byte that arrived, kept or not
        int chunks = 0;                // chunk requests that reached the route
        int queries = 0;               // status queries
        int overlaps = 0;              // chunks that began before the held offset
        std::vector<std::string> authorizations;  // the bearer of each chunk and query
    };

    explicit YouTubeUploads(PlatformStandIn& standin) : s_(standin) {
        s_.add_route("POST", "/youtube/v3/playlistItems",
                     [this](const httplib::Request& req, httplib::Response& res) { playlist_item(req, res); }, true);
        s_.add_route("POST", "/upload/youtube/v3/thumbnails/set",
                     [this](const httplib::Request& req, httplib::Response& res) { thumbnail(req, res); }, true);
        s_.add_route("POST", "/upload/youtube/v3/videos",
                     [this](const httplib::Request& req, httplib::Response& res) { create(req, res); }, true);
        s_.add_route("PUT", "/upload/youtube/v3/videos",
                     [this](const httplib::Request& req, httplib::Response& res) { put(req, res); }, true);
    }

    // Test switches.
    std::string location_host = "www.googleapis.com";  // the host of the session addresses handed out
    std::optional<std::string> location_override;      // a whole Location instead of the real one
    std::function<ChunkFault(int request)> fault_plan; // asked before every chunk request, numbered from 0
    std::function<void(const Upload&)> after_chunk;     // called (without the lock) after a chunk was kept
    std::atomic<int> lose_insert_answers{0};            // the next this many inserts open a session, answer lost
    std::atomic<int> lose_video_answers{0};             // the next this many completing chunks make the video, answer lost

    // Every session ends, as YouTube ends a session after a week.
    void end_sessions() {
        std::lock_guard hold(lock_);
        for (auto& [id, upload] : uploads_) ended_.push_back(id);
    }
    std::vector<Upload> uploads() const {
        std::lock_guard hold(lock_);
        std::vector<Upload> out;
        for (const auto& id : order_) out.push_back(uploads_.at(id).info);
        return out;
    }
    std::optional<Upload> last() const {
        auto all = uploads();
        if (all.empty()) return std::nullopt;
        return all.back();
    }
    // Thumbnails set: video id -> (content type, size).
    std::map<std::string, std::pair<std::string, std::size_t>> thumbnails() const {
        std::lock_guard hold(lock_);
        return thumbnails_;
    }
    // Playlist items added: (playlist, video).
    std::vector<std::pair<std::string, std::string>> playlist_items() const {
        std::lock_guard hold(lock_);
        return playlist_items_;
    }

private:
    struct Live {
        Upload info;
        std::unique_ptr<RunningDigest> digest = std::make_unique<RunningDigest>();
    };

    static void refuse(httplib::Response& res, int status, const std::string& reason, const std::string& message) {
        res.status = status;
        res.set_content(Json{{"error", {{"code", status}, {"message", message},
                                        {"errors", {{{"reason", reason}, {"message", message}}}}}}}.dump(),
                        "application/json");
    }

    void create(const httplib::Request& req, httplib::Response& res) {
        auto q = [&](const char* n) { return req.has_param(n) ? req.get_param_value(n) : std::string(); };
        if (q("uploadType") != "resumable" || q("part") != "snippet,status")
            return refuse(res, 400, "badRequest", "uploadType and part are required");
        std::uint64_t size = 0;
        std::string length = req.get_header_value("X-Upload-Content-Length");
        auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
        if (length.empty() || ec != std::errc() || end != length.data() + length.size() || size == 0)
            return refuse(res, 400, "badContent", "X-Upload-Content-Length is required");
        std::string type = req.get_header_value("X-Upload-Content-Type");
        if (type.rfind("video/", 0) != 0) return refuse(res, 400, "badContent", "X-Upload-Content-Type must be a video");
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            return refuse(res, 400, "badContent", "The metadata must be JSON");
        Json body = Json::parse(req.body, nullptr, false);
        const Json* snippet = body.is_object() && body.contains("snippet") ? &body["snippet"] : nullptr;
        const Json* status = body.is_object() && body.contains("status") ? &body["status"] : nullptr;
        if (snippet == nullptr || status == nullptr || !snippet->is_object() || !status->is_object())
            return refuse(res, 400, "invalidVideoMetadata", "snippet and status are required");
        if (!snippet->value("title", Json()).is_string() || snippet->value("title", std::string()).size() > 100 ||
            !snippet->value("categoryId", Json()).is_string() || !snippet->value("tags", Json::array()).is_array())
            return refuse(res, 400, "invalidVideoMetadata", "The snippet is not valid");
        std::string privacy = status->value("privacyStatus", std::string());
        if (privacy != "private" && privacy != "public" && privacy != "unlisted")
            return refuse(res, 400, "invalidVideoMetadata", "privacyStatus is not valid");
        if (status->contains("publishAt") && privacy != "private")
            return refuse(res, 400, "invalidPublishAt", "A scheduled video must be private");
        std::lock_guard hold(lock_);
        std::string id = "up" + std::to_string(++counter_);
        Live live;
        live.info = Upload{.id = id, .size = size, .content_type = type, .metadata = body};
        uploads_.emplace(id, std::move(live));
        order_.push_back(id);
        if (take_one(lose_insert_answers)) return drop_answer(res);
        res.status = 200;
        res.set_header("Location", location_override.value_or("https://" + location_host +
                                                              "/upload/youtube/v3/videos?uploadType=resumable&upload_id=" + id));
        res.set_content("", "text/plain");
    }

    void put(const httplib::Request& req, httplib::Response& res) {
        std::string id = req.has_param("upload_id") ? req.get_param_value("upload_id") : std::string();
        auto range = parse_content_range(req.get_header_value("Content-Range"));
        ChunkFault fault = ChunkFault::none;
        std::unique_lock hold(lock_);
        auto it = uploads_.find(id);
        if (it == uploads_.end() || std::find(ended_.begin(), ended_.end(), id) != ended_.end())
            return refuse(res, 404, "notFound", "The upload session does not exist");
        Upload& up = it->second.info;
        up.authorizations.push_back(req.get_header_value("Authorization"));
        if (!range || range->total != up.size) return refuse(res, 400, "badContent", "Content-Range is not valid");
        if (range->query) {
            ++up.queries;
            if (req.get_header_value("Content-Length") != "0" || !req.body.empty())
                return refuse(res, 400, "badContent", "A status query has no body");
            return answer_state(up, res);
        }
        const int number = chunk_requests_++;
        ++up.chunks;
        up.bytes_in += req.body.size();
        std::string type = req.get_header_value("Content-Type");
        if (!type.empty() && type.rfind("video/", 0) != 0 && type != "application/octet-stream")
            return refuse(res, 400, "badContent", "The chunk's type is not a video");
        if (range->last - range->first + 1 != req.body.size())
            return refuse(res, 400, "badContent", "Content-Range does not match the body");
        if (!up.video_id.empty()) return answer_state(up, res);
        if (range->first > up.received) return refuse(res, 400, "badContent", "The chunk leaves a gap");
        if (range->first < up.received) {
            // Bytes it already holds: YouTube answers with what it holds and keeps nothing.
            ++up.overlaps;
            return answer_state(up, res);
        }
        if (range->last + 1 != up.size && req.body.size() % kUnit != 0)
            return refuse(res, 400, "badContent", "A chunk before the last must be a multiple of 256 KiB");
        if (fault_plan) {
            hold.unlock();
            fault = fault_plan(number);
            hold.lock();
        }
        switch (fault) {
            case ChunkFault::none: break;
            case ChunkFault::drop: return drop_answer(res);
            case ChunkFault::server_error: return refuse(res, 503, "backendError", "Backend Error");
            case ChunkFault::rate_limited:
                res.set_header("Retry-After", "1");
                return refuse(res, 429, "rateLimitExceeded", "Rate Limit Exceeded");
            case ChunkFault::keep_then_drop: break;
        }
        std::size_t keep = req.body.size();
        if (fault == ChunkFault::keep_then_drop) keep = keep / 2 / kUnit * kUnit;
        it->second.digest->add(req.body.data(), keep);
        up.received += keep;
        if (up.received == up.size) {
            up.sha256 = it->second.digest->hex();
            up.video_id = "vid-" + up.id;
        }
        Upload copy = up;
        if (fault == ChunkFault::keep_then_drop || (!up.video_id.empty() && take_one(lose_video_answers))) {
            drop_answer(res);
        } else {
            answer_state(up, res);
        }
        hold.unlock();
        if (after_chunk) after_chunk(copy);
    }

    static bool take_one(std::atomic<int>& count) {
        int left = count.load();
        while (left > 0 && !count.compare_exchange_weak(left, left - 1)) {
        }
        return left > 0;
    }

    static void answer_state(const Upload& up, httplib::Response& res) {
        if (!up.video_id.empty()) {
            res.status = 201;
            Json resource = {{"kind", "youtube#video"}, {"id", up.video_id},
                             {"snippet", up.metadata["snippet"]},
                             {"status", {{"uploadStatus", "uploaded"},
                                         {"privacyStatus", up.metadata["status"]["privacyStatus"]}}}};
            res.set_content(resource.dump(), "application/json");
            return;
        }
        res.status = 308;
        if (up.received > 0) res.set_header("Range", "bytes=0-" + std::to_string(up.received - 1));
        res.set_content("", "text/plain");
    }

    bool holds_video(const std::string& video) const {
        for (const auto& [id, live] : uploads_)
            if (live.info.video_id == video) return true;
        return false;
    }

    void thumbnail(const httplib::Request& req, httplib::Response& res) {
        std::string video = req.has_param("videoId") ? req.get_param_value("videoId") : std::string();
        std::string type = req.get_header_value("Content-Type");
        std::lock_guard hold(lock_);
        if (!holds_video(video)) return refuse(res, 404, "videoNotFound", "The video was not found");
        if (req.get_param_value("uploadType") != "media") return refuse(res, 400, "badRequest", "uploadType is required");
        if (type != "image/png" && type != "image/jpeg") return refuse(res, 400, "invalidImage", "The image type is wrong");
        if (req.body.size() > 2 * 1024 * 1024) return refuse(res, 400, "mediaBodyTooLarge", "The image is too large");
        thumbnails_[video] = {type, req.body.size()};
        res.set_content(Json{{"kind", "youtube#thumbnailSetResponse"}, {"items", Json::array()}}.dump(),
                        "application/json");
    }

    void playlist_item(const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body, nullptr, false);
        std::string playlist, video;
        if (body.is_object() && body["snippet"].is_object()) {
            playlist = body["snippet"].value("playlistId", std::string());
            const Json& resource = body["snippet"]["resourceId"];
            if (resource.is_object() && resource.value("kind", std::string()) == "youtube#video")
                video = resource.value("videoId", std::string());
        }
        std::lock_guard hold(lock_);
        if (req.get_param_value("part") != "snippet" || req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            return refuse(res, 400, "badRequest", "part and a JSON body are required");
        if ((playlist != "PL1" && playlist != "PL2") || !holds_video(video))
            return refuse(res, 404, "playlistNotFound", "Playlist not found");
        playlist_items_.emplace_back(playlist, video);
        res.set_content(Json{{"kind", "youtube#playlistItem"}, {"id", "item-" + video}}.dump(), "application/json");
    }

    PlatformStandIn& s_;
    mutable std::mutex lock_;
    int counter_ = 0;
    int chunk_requests_ = 0;
    std::map<std::string, Live> uploads_;
    std::vector<std::string> order_;
    std::vector<std::string> ended_;
    std::map<std::string, std::pair<std::string, std::size_t>> thumbnails_;
    std::vector<std::pair<std::string, std::string>> playlist_items_;
};

}  // namespace test_support::platforms
