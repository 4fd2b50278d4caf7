// The upload routes of Instagram and Facebook, added to their stand-ins: Instagram's resumable
// Reel containers, status and publishing; Facebook's Reels start, status and finish; the Page
// video's resumable start, transfer and finish on the Graph video host; and the Graph byte-upload
// host that takes both platforms' Reel bytes. Each route refuses what the real platform refuses
// (a piece that does not follow what the host holds, a wrong header, a finish or publish before
// every byte is in) and keeps the assembled file, so a test can compare it with the source. Faults
// come at chosen points or, from a seed, at random ones, among them an answer lost after the
// platform has taken the bytes or published the post. A container is published once and a video
// finished once: a repeat is refused, so a client that repeats blindly after a lost answer fails;
// the container's status, the video's publishing phase and the user's media list are where it
// finds out what the platform holds.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "support/platforms/platforms.hpp"
#include "support/platforms/sha256.hpp"

namespace test_support::platforms {

// The host names of the upload routes. The byte host takes both platforms' Reel bytes; a test
// sends it to the stand-in of the platform it uploads to (`MetaUploads::byte_host_owner`).
inline constexpr const char* kGraphByteHost = "rupload.facebook.com";
inline constexpr const char* kGraphVideoHost = "graph-video.facebook.com";

inline constexpr std::uint64_t kMetaPiece = 8 * 1024 * 1024;

// One upload the stand-in holds: a container, a Reel or a Page video.
struct HeldUpload {
    std::string bytes;                       // the file as assembled so far
    std::optional<std::uint64_t> file_size;  // declared by the start or the first piece
    std::map<std::uint64_t, int> pieces;     // start offset of every accepted piece -> times taken
    std::uint64_t asked_start = 0;           // Page video: the range the last answer named
    std::uint64_t asked_end = 0;
    bool complete() const { return file_size && bytes.size() == *file_size; }
    int polls = 0;                           // status reads after the bytes were complete
    int published = 0;                       // 1 once published or finished; a repeat changes nothing
    int publish_calls = 0;                   // every accepted publish or finish request
    std::map<std::string, std::string> finish_fields;
    std::string media_id;                    // Instagram: the published media
    std::string caption;                     // Instagram: the container's caption
    std::int64_t published_at = 0;           // Instagram: when the media was published
    bool scheduled = false;                  // Facebook: finished with a scheduled time
};

// What a seeded run may do to an upload route's request.
enum class UploadFault { server_error, rate_limited, drop_before, drop_after_accept };

class MetaUploads {
public:
    MetaUploads(InstagramStandIn& instagram, FacebookStandIn& facebook) : ig_(instagram), fb_(facebook) {
        add_instagram();
        add_byte_route(ig_, "/ig-api-upload/", "instagram");
        add_reels();
        add_byte_route(fb_, "/video-upload/", "facebook");
        add_page_video();
    }

    // The stand-in that should serve the byte host in a test of `platform` ("instagram" or
    // "facebook"), so that the piece's token is checked by the platform that gave it out.
    PlatformStandIn& byte_host_owner(const std::string& platform) {
        return platform == "instagram" ? static_cast<PlatformStandIn&>(ig_) : static_cast<PlatformStandIn&>(fb_);
    }

    // Knobs a test sets before the run.
    int processing_polls = 2;                     // status reads with "in progress" before ready
    std::string container_error;                  // Instagram: "ERROR" or "EXPIRED" ends the status
    std::optional<std::string> container_reason;  // Instagram's "status" text with that code
    std::string reel_error;                       // Facebook Reels: the processing error's message
    bool reel_error_without_reason = false;
    bool omit_upload_address = false;             // answers name no upload address
    std::string upload_address_override;          // answers name this address instead
    std::uint64_t page_chunk = 1024 * 1024;       // the range the Page video asks for each time
    bool permalink_fails = false;
    // The platform's clock, in seconds since 1970, for the media's timestamps.
    std::function<std::int64_t()> now = system_seconds;
    static std::int64_t system_seconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // Seeded faults on every upload route: each request meets one with the given chance.
    void seed_faults(std::uint32_t seed, double chance) {
        std::lock_guard hold(lock_);
        rng_.seed(seed);
        chance_ = chance;
    }
    void stop_faults() {
        std::lock_guard hold(lock_);
        chance_ = 0;
    }
    // The next `times` requests whose path begins with `prefix` meet the fault.
    void fault_next(UploadFault fault, std::string prefix, int times = 1) {
        std::lock_guard hold(lock_);
        for (int i = 0; i < times; ++i) chosen_.push_back({fault, prefix});
    }
    // Called with every upload route request's path before it is answered (a test stops the
    // program there).
    std::function<void(const std::string& path)> on_request;

    // Waits until no upload route is at work: a request the program abandoned may still be
    // finishing on the platform's side, as it would on a real platform.
    void wait_idle() const {
        while (busy_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // How many answers were lost after the work was done, for paths beginning with `prefix`.
    int lost_answers(const std::string& prefix) const {
        std::lock_guard hold(lock_);
        int n = 0;
        for (const auto& [path, times] : lost_)
            if (path.rfind(prefix, 0) == 0) n += times;
        return n;
    }

    // The one upload of the test (containers, Reels and Page videos alike), by id.
    std::optional<HeldUpload> upload(const std::string& id) const {
        std::lock_guard hold(lock_);
        auto it = uploads_.find(id);
        if (it == uploads_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> upload_ids() const {
        std::lock_guard hold(lock_);
        std::vector<std::string> out;
        for (const auto& [id, u] : uploads_) out.push_back(id);
        return out;
    }
    // Every upload id made for a Page video, keyed by its upload session id.
    std::string video_of_session(const std::string& session) const {
        std::lock_guard hold(lock_);
        auto it = sessions_.find(session);
        return it == sessions_.end() ? std::string() : it->second;
    }

private:
    struct Busy {
        explicit Busy(MetaUploads& owner) : owner_(owner) { ++owner_.busy_; }
        ~Busy() { --owner_.busy_; }
        MetaUploads& owner_;
    };
    struct Chosen {
        UploadFault fault;
        std::string prefix;
    };

    // The fault this request meets, if any.
    std::optional<UploadFault> draw(const std::string& path) {
        std::lock_guard hold(lock_);
        for (auto it = chosen_.begin(); it != chosen_.end(); ++it)
            if (path.rfind(it->prefix, 0) == 0) {
                UploadFault f = it->fault;
                chosen_.erase(it);
                return f;
            }
        if (chance_ <= 0) return std::nullopt;
        if (std::uniform_real_distribution<double>(0, 1)(rng_) >= chance_) return std::nullopt;
        return static_cast<UploadFault>(std::uniform_int_distribution<int>(0, 3)(rng_));
    }

    // Applies a fault met before the route's work; answers whether the request is over. A drop
    // after acceptance is handed back for the route to apply once its work is done.
    bool before(const httplib::Request& req, httplib::Response& res, bool& drop_after) {
        if (on_request) on_request(req.path);
        drop_after = false;
        auto fault = draw(req.path);
        if (!fault) return false;
        switch (*fault) {
            case UploadFault::server_error:
                res.status = 503;
                res.set_content(R"({"error":{"message":"Service temporarily unavailable","code":2}})", "application/json");
                return true;
            case UploadFault::rate_limited:
                res.status = 429;
                res.set_header("Retry-After", "1");
                res.set_content(R"({"error":{"message":"Application request limit reached","code":4}})", "application/json");
                return true;
            case UploadFault::drop_before:
                drop(res);
                return true;
            case UploadFault::drop_after_accept: {
                std::lock_guard hold(lock_);
                ++lost_[req.path];
                drop_after = true;
                return false;
            }
        }
        return false;
    }
    static void drop(httplib::Response& res) {
        res.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
    static void refuse(httplib::Response& res, int status, const std::string& message, int code = 100) {
        res.status = status;
        res.set_content(Json{{"error", {{"message", message}, {"type", "OAuthException"}, {"code", code}}}}.dump(),
                        "application/json");
    }
    static void answer(httplib::Response& res, const Json& body, bool drop_after) {
        if (drop_after) return drop(res);
        res.set_content(body.dump(), "application/json");
    }
    static std::string field(const httplib::Request& req, const std::string& name) {
        if (req.has_param(name.c_str())) return req.get_param_value(name.c_str());
        if (req.has_file(name.c_str())) return req.get_file_value(name.c_str()).content;
        httplib::Params form;
        httplib::detail::parse_query_text(req.body, form);
        auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    }
    static std::optional<std::uint64_t> number(const std::string& text) {
        if (text.empty() || text.size() > 19) return std::nullopt;
        for (char c : text)
            if (c < '0' || c > '9') return std::nullopt;
        return std::stoull(text);
    }
    std::string fresh_id(const char* prefix) { return prefix + std::to_string(++counter_); }

    // Writes a piece into the upload; refuses a piece that starts past what is held, runs past the
    // declared size or differs from bytes already taken (a resend must repeat the same bytes).
    static std::optional<std::string> take(HeldUpload& u, std::uint64_t start, const std::string& bytes) {
        if (start > u.bytes.size()) return "The offset doesn't match what the server holds.";
        if (bytes.empty()) return "The piece is empty.";
        if (start + bytes.size() > *u.file_size) return "The piece runs past the file's size.";
        std::uint64_t overlap = std::min<std::uint64_t>(u.bytes.size() - start, bytes.size());
        if (u.bytes.compare(start, overlap, bytes, 0, overlap) != 0) return "The piece differs from what was sent before.";
        if (overlap < bytes.size()) u.bytes.append(bytes, overlap, std::string::npos);
        ++u.pieces[start];
        return std::nullopt;
    }

    void add_byte_route(PlatformStandIn& owner, const std::string& prefix, std::string platform) {
        owner.add_route("POST", prefix + R"(v23\.0/(\d+))", [this, platform](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            bool drop_after;
            if (before(req, res, drop_after)) return;
            if (req.get_header_value("Authorization").rfind("OAuth ", 0) != 0)
                return refuse(res, 400, "The upload needs an OAuth authorization header.");
            if (req.get_header_value("Content-Type") != "application/octet-stream")
                return refuse(res, 400, "The piece must be sent as application/octet-stream.");
            auto offset = number(req.get_header_value("offset"));
            auto size = number(req.get_header_value("file_size"));
            if (!offset || !size) return refuse(res, 400, "The offset and file_size headers are required.");
            std::lock_guard hold(lock_);
            auto it = uploads_.find(req.matches[1].str());
            if (it == uploads_.end() || kinds_[it->first] != platform) return refuse(res, 404, "No such upload.");
            HeldUpload& u = it->second;
            if (u.file_size && *u.file_size != *size) return refuse(res, 400, "The file size changed during the upload.");
            u.file_size = *size;
            // Our side cuts 8 MiB pieces; anything else is a fault of the routine.
            if (req.body.size() != std::min(kMetaPiece, *size - std::min(*offset, *size)))
                return refuse(res, 400, "The piece has the wrong length.");
            if (auto problem = take(u, *offset, req.body)) return refuse(res, 400, *problem);
            answer(res, Json{{"success", true}}, drop_after);
        }, true);
    }

    void add_instagram() {
        ig_.add_route("POST", R"(/v23\.0/(\d+)/media)", [this](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            bool drop_after;
            if (before(req, res, drop_after)) return;
            if (field(req, "media_type") != "REELS" || field(req, "upload_type") != "resumable")
                return refuse(res, 400, "Only resumable Reels are made here.");
            std::lock_guard hold(lock_);
            std::string id = fresh_id("1789000000000000");
            uploads_[id] = HeldUpload{};
            uploads_[id].caption = field(req, "caption");
            kinds_[id] = "instagram";
            Json body = {{"id", id}};
            if (!omit_upload_address)
                body["uri"] = upload_address_override.empty()
                                  ? std::string("https://") + kGraphByteHost + "/ig-api-upload/v23.0/" + id
                                  : upload_address_override;
            answer(res, body, drop_after);
        }, true);
        ig_.add_route("GET", R"(/v23\.0/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            bool drop_after;
            if (before(req, res, drop_after)) return;
            std::lock_guard hold(lock_);
            std::string id = req.matches[1].str();
            if (field(req, "fields") == "permalink") {
                for (auto& [cid, u] : uploads_)
                    if (u.media_id == id) {
                        if (permalink_fails) return refuse(res, 500, "An unknown error occurred", 1);
                        return answer(res, Json{{"id", id}, {"permalink", "https://www.instagram.com/reel/R" + id + "/"}}, drop_after);
                    }
                return refuse(res, 404, "No such media.");
            }
            auto it = uploads_.find(id);
            if (it == uploads_.end() || field(req, "fields") != "status_code,status") return refuse(res, 400, "Unknown container.");
            HeldUpload& u = it->second;
            Json body = {{"id", id}};
            if (!u.complete()) {
                body["status_code"] = "IN_PROGRESS";
                body["status"] = "In Progress: Media is still being uploaded.";
            } else if (u.polls++ < processing_polls) {
                body["status_code"] = "IN_PROGRESS";
            } else if (!container_error.empty()) {
                body["status_code"] = container_error;
                if (container_reason) body["status"] = *container_reason;
            } else {
                body["status_code"] = u.published ? "PUBLISHED" : "FINISHED";
            }
            answer(res, body, drop_after);
        }, true);
        ig_.add_route("POST", R"(/v23\.0/(\d+)/media_publish)", [this](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            bool drop_after;
            if (before(req, res, drop_after)) return;
            std::lock_guard hold(lock_);
            auto it = uploads_.find(field(req, "creation_id"));
            if (it == uploads_.end()) return refuse(res, 400, "Unknown container.");
            HeldUpload& u = it->second;
            if (!u.complete() || u.polls <= processing_polls) return refuse(res, 400, "Media ID is not available", 9007);
            ++u.publish_calls;
            if (u.published) return refuse(res, 400, "The media has already been published.", 9007);
            u.published = 1;
            u.media_id = fresh_id("1790000000000000");
            u.published_at = now();
            answer(res, Json{{"id", u.media_id}}, drop_after);
        }, true);
        // The user's media, newest first, with the fields asked for.
        ig_.add_route("GET", R"(/v23\.0/(\d+)/media)", [this](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            bool drop_after;
            if (before(req, res, drop_after)) return;
            std::lock_guard hold(lock_);
            std::vector<const HeldUpload*> media;
            for (const auto& [id, u] : uploads_)
                if (kinds_[id] == "instagram" && u.published) media.push_back(&u);
            std::sort(media.begin(), media.end(), [](const HeldUpload* a, const HeldUpload* b) {
                return std::make_pair(a->published_at, a->media_id) > std::make_pair(b->published_at, b->media_id);
            });
            std::size_t limit = number(field(req, "limit")).value_or(25);
            Json data = Json::array();
            for (const HeldUpload* u : media) {
                if (data.size() >= limit) break;
                char stamp[32];
                std::time_t at = u->published_at;
                std::tm parts{};
                gmtime_r(&at, &parts);
                std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S+0000", &parts);
                data.push_back({{"id", u->media_id}, {"caption", u->caption}, {"media_product_type", "REELS"},
                                {"timestamp", stamp}});
            }
            answer(res, Json{{"data", data}}, drop_after);
        }, true);
    }

    void add_reels() {
        fb_.add_route("POST", R"(/v23\.0/(\d+)/video_reels)", [this](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            bool drop_after;
            if (before(req, res, drop_after)) return;
            std::lock_guard hold(lock_);
            std::string phase = field(req, "upload_phase");
            if (phase == "start") {
                std::string id = fresh_id("55500");
                uploads_[id] = HeldUpload{};
                kinds_[id] = "facebook";
                Json body = {{"video_id", id}};
                if (!omit_upload_address)
                    body["upload_url"] = upload_address_override.empty()
                                             ? std::string("https://") + kGraphByteHost + "/video-upload/v23.0/" + id
                                             : upload_address_override;
                return answer(res, body, drop_after);
            }
            if (phase != "finish") return refuse(res, 400, "Unknown upload phase.");
            auto it = uploads_.find(field(req, "video_id"));
            if (it == uploads_.end()) return refuse(res, 400, "Unknown video.");
            if (!it->second.complete()) return refuse(res, 400, "The video's bytes are not all there yet.", 6000);
            std::string state = field(req, "video_state");
            if (state != "PUBLISHED" && !(state == "SCHEDULED" && number(field(req, "scheduled_publish_time"))))
                return refuse(res, 400, "The video state is not valid.");
            ++it->second.publish_calls;
            if (it->second.published) return refuse(res, 400, "The video has already been published.", 6000);
            it->second.published = 1;
            it->second.scheduled = state == "SCHEDULED";
            for (const char* name : {"description", "title", "video_state", "scheduled_publish_time"})
                if (auto v = field(req, name); !v.empty()) it->second.finish_fields[name] = v;
            answer(res, Json{{"success", true}}, drop_after);
        }, true);
        fb_.add_route("GET", R"(/v23\.0/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            bool drop_after;
            if (before(req, res, drop_after)) return;
            std::lock_guard hold(lock_);
            auto it = uploads_.find(req.matches[1].str());
            if (it == uploads_.end() || field(req, "fields") != "status") return refuse(res, 400, "Unknown video.");
            HeldUpload& u = it->second;
            Json status = {{"uploading_phase", {{"status", u.complete() ? "complete" : "in_progress"},
                                                {"bytes_transferred", u.bytes.size()}}}};
            status["publishing_phase"] = u.published ? Json{{"status", "complete"},
                                                            {"publish_status", u.scheduled ? "scheduled" : "published"}}
                                                     : Json{{"status", "not_started"}};
            if (!u.published) {
                status["video_status"] = "upload_complete";
            } else if (u.polls++ < processing_polls) {
                status["video_status"] = "processing";
                status["processing_phase"] = {{"status", "in_progress"}};
            } else if (!reel_error.empty() || reel_error_without_reason) {
                status["video_status"] = "error";
                if (!reel_error_without_reason)
                    status["processing_phase"] = {{"status", "error"}, {"errors", {{{"code", 1363008}, {"message", reel_error}}}}};
            } else {
                status["video_status"] = "ready";
            }
            answer(res, Json{{"id", it->first}, {"status", status}}, drop_after);
        }, true);
    }

    void add_page_video() {
        fb_.add_route("POST", R"(/v23\.0/(\d+)/videos)", [this](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            bool drop_after;
            if (before(req, res, drop_after)) return;
            if (req.get_header_value("Authorization") != "") return refuse(res, 400, "The token goes in the form.");
            std::lock_guard hold(lock_);
            std::string phase = field(req, "upload_phase");
            auto range = [&](HeldUpload& u) {
                u.asked_start = u.bytes.size();
                u.asked_end = std::min<std::uint64_t>(u.asked_start + page_chunk, *u.file_size);
                // Facebook writes its offsets as texts.
                return Json{{"start_offset", std::to_string(u.asked_start)}, {"end_offset", std::to_string(u.asked_end)}};
            };
            if (phase == "start") {
                if (req.is_multipart_form_data()) return refuse(res, 400, "The start is a form.");
                auto size = number(field(req, "file_size"));
                if (!size || *size == 0) return refuse(res, 400, "file_size is required.");
                std::string id = fresh_id("77700");
                std::string session = fresh_id("88800");
                HeldUpload u;
                u.file_size = *size;
                Json body = range(u);
                uploads_[id] = std::move(u);
                kinds_[id] = "page";
                sessions_[session] = id;
                body["upload_session_id"] = session;
                body["video_id"] = id;
                return answer(res, body, drop_after);
            }
            auto sid = sessions_.find(field(req, "upload_session_id"));
            if (sid == sessions_.end()) return refuse(res, 400, "The upload session is unknown.", 6001);
            HeldUpload& u = uploads_[sid->second];
            if (phase == "transfer") {
                if (!req.is_multipart_form_data() || !req.has_file("video_file_chunk"))
                    return refuse(res, 400, "The transfer is a multipart form with the chunk.");
                auto chunk = req.get_file_value("video_file_chunk");
                auto start = number(field(req, "start_offset"));
                if (!start) return refuse(res, 400, "start_offset is required.");
                // The range the last answer named must be sent whole; an earlier range may come again.
                if (*start == u.asked_start && *start + chunk.content.size() != u.asked_end)
                    return refuse(res, 400, "The chunk is not the range that was asked for.", 1363037);
                if (auto problem = take(u, *start, chunk.content)) return refuse(res, 400, *problem, 1363037);
                return answer(res, range(u), drop_after);
            }
            if (phase != "finish") return refuse(res, 400, "Unknown upload phase.");
            if (!u.complete()) return refuse(res, 400, "The video's bytes are not all there yet.", 6000);
            ++u.publish_calls;
            if (u.published) return refuse(res, 400, "The video has already been published.", 6000);
            u.published = 1;
            u.scheduled = field(req, "published") == "false";
            for (const char* name : {"description", "title", "published", "scheduled_publish_time"})
                if (auto v = field(req, name); !v.empty()) u.finish_fields[name] = v;
            answer(res, Json{{"success", true}}, drop_after);
        }, true);
    }

    InstagramStandIn& ig_;
    FacebookStandIn& fb_;
    mutable std::mutex lock_;
    std::map<std::string, HeldUpload> uploads_;
    std::map<std::string, std::string> kinds_;     // upload id -> "instagram", "facebook" or "page"
    std::map<std::string, std::string> sessions_;  // Page video upload session -> video id
    std::map<std::string, int> lost_;               // path -> answers lost after the work
    std::vector<Chosen> chosen_;
    std::mt19937 rng_;
    double chance_ = 0;
    int counter_ = 0;
    std::atomic<int> busy_{0};
};

}  // namespace test_support::platforms
