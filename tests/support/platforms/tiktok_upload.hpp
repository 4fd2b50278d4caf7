// TikTok's Content Posting API, added to the TikTok stand-in: the direct-post and inbox inits, the
// chunk PUTs to the upload host and the status fetch. It refuses what TikTok refuses: a chunk plan
// that breaks TikTok's rules, a chunk out of order, at the wrong offset or of the wrong length, a
// wrong Content-Range or content type, a bearer token sent to the upload host, an expired upload
// address. It keeps a running SHA-256 of the assembled file, not the bytes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/platforms/stand_in.hpp"
#include "support/platforms/youtube_upload.hpp"

namespace test_support::platforms {

// Plays the server side of a chunked video upload and records what arrived, so that a test can
// inspect it. An init checks the request and its chunk plan, stores an upload, and answers with a
// publish id and an address that carries an upload id and token. Chunk PUTs find the upload
// through that address, must come in index order and feed a running hash. The status fetch finds
// it by publish id and reports failure until the last chunk is held. Handlers and test calls share
// the records under one mutex, which is released while the test's hooks run.
class TikTokUploads {
public:
    static constexpr std::uint64_t kMiB = 1024 * 1024;

    struct Upload {
        std::string publish_id;
        std::string upload_id;
        // False for an inbox upload, whose post_info then stays null.
        bool direct = true;
        Json post_info;
        std::uint64_t size = 0, chunk_size = 0, count = 0;
        std::uint64_t next = 0;         // the next chunk it expects
        std::uint64_t received = 0;     // bytes held
        std::string sha256;             // once every chunk is held
        std::uint64_t bytes_in = 0;     // every chunk byte that arrived
        int chunks = 0;                 // chunk requests that reached the route
        int duplicates = 0;             // chunks it already held
        // Counts only status fetches made once every chunk is held; earlier ones leave it alone.
        int polls = 0;
        // One entry for each chunk request with a valid address, including those refused
        // afterwards.
        std::vector<std::string> content_types;
    };

    explicit TikTokUploads(PlatformStandIn& standin) : s_(standin) {
        s_.add_route("POST", "/v2/post/publish/video/init/",
                     [this](const httplib::Request& req, httplib::Response& res) { init(req, res, true); }, true);
        s_.add_route("POST", "/v2/post/publish/inbox/video/init/",
                     [this](const httplib::Request& req, httplib::Response& res) { init(req, res, false); }, true);
        s_.add_route("PUT", "/upload/", [this](const httplib::Request& req, httplib::Response& res) { chunk(req, res); },
                     false);
        s_.add_route("POST", "/v2/post/publish/status/fetch/",
                     [this](const httplib::Request& req, httplib::Response& res) { status(req, res); }, true);
    }

    // The host of the upload addresses handed out (the seam must send it to this stand-in).
    static constexpr const char* kUploadHost = "open-upload.tiktokapis.com";

    // Test switches.
    std::optional<std::string> upload_url_override;
    // The request number starts at 0 and runs across all uploads. Requests that are refused or
    // repeat a held chunk use up a number without the plan being asked, so the numbers it sees can
    // have gaps.
    std::function<ChunkFault(int request)> fault_plan;
    // Gets a snapshot after a chunk is newly held, even if its answer is dropped; refused and
    // repeated chunks do not trigger it.
    std::function<void(const Upload&)> after_chunk;
    int processing_polls = 2;                 // status answers before the final one
    std::optional<Json> final_data;           // replaces the final status's "data"
    std::vector<std::string> privacy_options = {"PUBLIC_TO_EVERYONE", "SELF_ONLY"};
    std::atomic<int> lose_init_answers{0};    // the next this many inits give a publish id, answer lost

    // Every upload address given so far stops working (TikTok's last an hour).
    void expire_addresses() {
        // Only uploads that exist now are marked: a later init gives a working address, and status
        // fetches by publish id still answer.
        std::lock_guard hold(lock_);
        for (auto& [id, live] : uploads_) live.expired = true;
    }
    // Returns copies in the order of the inits. The map cannot give that order, because its string
    // keys sort "10" before "2".
    std::vector<Upload> uploads() const {
        std::lock_guard hold(lock_);
        std::vector<Upload> out;
        for (const auto& id : order_) out.push_back(uploads_.at(id).info);
        return out;
    }
    // Takes no lock itself: uploads() does, and locking the same std::mutex twice in one thread
    // would be undefined behaviour.
    std::optional<Upload> last() const {
        auto all = uploads();
        if (all.empty()) return std::nullopt;
        return all.back();
    }

private:
    // Holds what a test's copy leaves out. The unique_ptr makes this type movable but not
    // copyable, so uploads() copies only info.
    struct Live {
        Upload info;
        std::string token;
        bool expired = false;
        std::unique_ptr<RunningDigest> digest = std::make_unique<RunningDigest>();
    };

    // Only fills in the response; callers must return at once, or later code would go on changing
    // the upload.
    static void refuse(httplib::Response& res, int status, const std::string& code, const std::string& message) {
        res.status = status;
        res.set_content(Json{{"error", {{"code", code}, {"message", message}, {"log_id", "log-upload"}}}}.dump(),
                        "application/json");
    }

    // TikTok's chunk rules: a file under 5 MiB whole; otherwise chunks of 5 to 64 MiB, as many as
    // the size holds whole (at most 1000), the last one taking the rest.
    static bool plan_allowed(std::uint64_t size, std::uint64_t chunk, std::uint64_t count) {
        if (size == 0 || chunk == 0) return false;
        if (size < 5 * kMiB) return chunk == size && count == 1;
        if (chunk > 64 * kMiB || (chunk < 5 * kMiB && chunk != size)) return false;
        // Rounding down leaves the remainder to the last chunk: 25 MiB in 10 MiB chunks gives 2,
        // of 10 and 15 MiB. The max covers a chunk size above the file size, where the division
        // gives 0 but one chunk is still needed.
        std::uint64_t expect = std::max<std::uint64_t>(1, size / chunk);
        if (count != expect || count > 1000) return false;
        return size - (count - 1) * chunk <= 128 * kMiB;
    }

    // Serves both init routes; direct decides whether post_info is demanded or forbidden.
    // Everything is checked before the lock is taken, so a refused init stores nothing and uses no
    // number.
    void init(const httplib::Request& req, httplib::Response& res, bool direct) {
        // Compared as a whole string, so "application/json" without the charset is refused too.
        if (req.get_header_value("Content-Type") != "application/json; charset=UTF-8")
            return refuse(res, 400, "invalid_params", "The body must be JSON");
        Json body = Json::parse(req.body, nullptr, false);
        // On a mutable object, [] adds a null for a missing key, so an absent source_info fails
        // is_object() like one of the wrong type.
        if (!body.is_object() || !body["source_info"].is_object())
            return refuse(res, 400, "invalid_params", "source_info is required");
        const Json& source = body["source_info"];
        auto whole = [&](const char* name) -> std::optional<std::uint64_t> {
            // The parser stores non-negative integers as unsigned, so -1, 5.0 and "5" all count as
            // missing.
            if (!source.contains(name) || !source[name].is_number_unsigned()) return std::nullopt;
            return source[name].get<std::uint64_t>();
        };
        auto size = whole("video_size"), chunk = whole("chunk_size"), count = whole("total_chunk_count");
        if (source.value("source", std::string()) != "FILE_UPLOAD" || !size || !chunk || !count ||
            !plan_allowed(*size, *chunk, *count))
            return refuse(res, 400, "invalid_params", "The chunk plan is not valid");
        Json post_info;
        if (direct) {
            if (!body["post_info"].is_object()) return refuse(res, 400, "invalid_params", "post_info is required");
            post_info = body["post_info"];
            const Json& privacy = post_info["privacy_level"];
            if (!privacy.is_string() || !post_info["title"].is_string())
                return refuse(res, 400, "invalid_params", "privacy_level and title are required");
            if (std::find(privacy_options.begin(), privacy_options.end(), privacy.get<std::string>()) == privacy_options.end())
                return refuse(res, 400, "privacy_level_option_mismatch", "The privacy level is not allowed");
            for (const char* flag : {"disable_comment", "disable_duet", "disable_stitch", "brand_content_toggle",
                                     "brand_organic_toggle"})
                if (!post_info[flag].is_boolean()) return refuse(res, 400, "invalid_params", "A switch is missing");
        } else if (body.contains("post_info")) {
            return refuse(res, 400, "invalid_params", "An inbox upload has no post_info");
        }
        std::lock_guard hold(lock_);
        // Numbers start at 1 and go into the upload id, the token and the publish id, which keeps
        // all three unique within this object.
        const int n = ++counter_;
        Live live;
        live.token = "tok" + std::to_string(n);
        live.info = Upload{.publish_id = "v_pub_file~v2-1." + std::to_string(n), .upload_id = std::to_string(n),
                           .direct = direct, .post_info = post_info, .size = *size, .chunk_size = *chunk,
                           .count = *count};
        std::string url = upload_url_override.value_or(std::string("https://") + kUploadHost +
                                                       "/upload/?upload_id=" + live.info.upload_id +
                                                       "&upload_token=" + live.token);
        Json answer = {{"data", {{"publish_id", live.info.publish_id}, {"upload_url", url}}},
                       {"error", {{"code", "ok"}, {"message", ""}, {"log_id", "log-init"}}}};
        // The id is stored here, and the answer built above, before the next line moves live away.
        order_.push_back(live.info.upload_id);
        uploads_.emplace(live.info.upload_id, std::move(live));
        int lose = lose_init_answers.load();
        // Takes one loss from the counter without going below 0. A failed exchange reloads lose,
        // and a successful one leaves the value from before the decrement: with 1 set, the counter
        // becomes 0, lose stays 1 and this answer is dropped. At 0 the loop never runs.
        while (lose > 0 && !lose_init_answers.compare_exchange_weak(lose, lose - 1)) {
        }
        // The upload is already stored, so it appears in uploads() although the caller never
        // learns its publish id.
        if (lose > 0) return drop_answer(res);
        res.set_content(answer.dump(), "application/json");
    }

    void chunk(const httplib::Request& req, httplib::Response& res) {
        auto q = [&](const char* n) { return req.has_param(n) ? req.get_param_value(n) : std::string(); };
        // A unique_lock, because the lock is let go around both hooks; they can then call
        // uploads() or expire_addresses() without deadlock.
        std::unique_lock hold(lock_);
        auto it = uploads_.find(q("upload_id"));
        if (it == uploads_.end() || it->second.token != q("upload_token") || it->second.expired)
            return refuse(res, 404, "invalid_params", "The upload address is not valid");
        Upload& up = it->second.info;
        // Counted before the checks below, so refused requests still show in the totals; one with
        // an unknown or expired address does not.
        const int number = chunk_requests_++;
        ++up.chunks;
        up.bytes_in += req.body.size();
        std::string type = req.get_header_value("Content-Type");
        up.content_types.push_back(type);
        if (req.has_header("Authorization")) return refuse(res, 400, "invalid_params", "The upload host takes no token");
        if (type != "video/mp4" && type != "video/quicktime" && type != "video/webm")
            return refuse(res, 400, "invalid_params", "The content type is not a video");
        auto range = parse_content_range(req.get_header_value("Content-Range"));
        // Both ends of a Content-Range are inclusive, so bytes 0-9 must come with a body of 10
        // bytes.
        if (!range || range->query || range->total != up.size || range->last - range->first + 1 != req.body.size())
            return refuse(res, 400, "invalid_params", "Content-Range is not valid");
        // The start must be a multiple of the chunk size and lie within the plan. With 25 MiB in
        // 10 MiB chunks, 20 MiB is a multiple but gives index 2 of a count of 2, so it is refused:
        // those bytes belong to chunk 1.
        if (range->first % up.chunk_size != 0 || range->first / up.chunk_size >= up.count)
            return refuse(res, 416, "invalid_params", "The chunk does not start a planned chunk");
        const std::uint64_t index = range->first / up.chunk_size;
        // The last chunk runs to the end of the file: 25 - 1 * 10 = 15 MiB in that example.
        const std::uint64_t length = index + 1 == up.count ? up.size - index * up.chunk_size : up.chunk_size;
        if (req.body.size() != length) return refuse(res, 400, "invalid_params", "The chunk has the wrong length");
        if (index > up.next) return refuse(res, 416, "invalid_params", "The chunk comes out of order");
        // A chunk already held gets a success answer without being hashed or added to received
        // again, so a client that lost the answer can resend it.
        if (index < up.next) {
            ++up.duplicates;
            res.status = up.next == up.count ? 201 : 206;
            return;
        }
        ChunkFault fault = ChunkFault::none;
        if (fault_plan) {
            // The references to this upload stay valid while unlocked: map nodes do not move on
            // insertion, and nothing here erases them.
            hold.unlock();
            fault = fault_plan(number);
            hold.lock();
        }
        switch (fault) {
            case ChunkFault::none:
            case ChunkFault::keep_then_drop: break;
            // This and the two refusals below leave before the chunk is hashed, so next does not
            // move and a resend is taken as new.
            case ChunkFault::drop: return drop_answer(res);
            case ChunkFault::server_error: return refuse(res, 503, "internal_error", "Try again");
            case ChunkFault::rate_limited:
                res.set_header("Retry-After", "1");
                return refuse(res, 429, "rate_limit_exceeded", "Slow down");
        }
        // The hash depends on byte order, which is why only the chunk at next gets this far.
        it->second.digest->add(req.body.data(), req.body.size());
        up.received += req.body.size();
        ++up.next;
        if (up.next == up.count) up.sha256 = it->second.digest->hex();
        // Copied under the lock, so the hook reads a fixed state while other requests go on.
        Upload copy = up;
        // The chunk is held but its answer is lost, so a resend counts as a duplicate.
        if (fault == ChunkFault::keep_then_drop) {
            drop_answer(res);
        } else {
            res.status = up.next == up.count ? 201 : 206;
        }
        hold.unlock();
        if (after_chunk) after_chunk(copy);
    }

    // Uploads are keyed by upload id, so the publish id is searched for one by one. A body that is
    // not an object gives an empty id, which matches no upload and is refused as unknown.
    void status(const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body, nullptr, false);
        std::string publish = body.is_object() ? body.value("publish_id", std::string()) : std::string();
        std::lock_guard hold(lock_);
        Live* live = nullptr;
        for (auto& [id, l] : uploads_)
            if (l.info.publish_id == publish) live = &l;
        if (live == nullptr) return refuse(res, 400, "invalid_publish_id", "The publish id is not known");
        Upload& up = live->info;
        Json data;
        if (up.next != up.count) {
            // Asked before every chunk arrived: the post can never finish.
            data = {{"status", "FAILED"}, {"fail_reason", "file_format_check_failed"}};
        } else if (up.polls++ < processing_polls) {
            // With processing_polls at 2, the fetches that find polls at 0 and 1 answer this, and
            // the third gets a final status.
            data = {{"status", "PROCESSING_DOWNLOAD"}, {"uploaded_bytes", up.size}};
        } else if (final_data) {
            // Comes before the choices below, so it replaces the final data for direct and inbox
            // uploads alike.
            data = *final_data;
        } else if (!up.direct) {
            data = {{"status", "SEND_TO_USER_INBOX"}};
        } else if (up.post_info["privacy_level"] == "SELF_ONLY") {
            // A post only its creator can see completes without a public post id.
            data = {{"status", "PUBLISH_COMPLETE"}};
        } else {
            // The id is derived from the upload id, so a test can predict it: upload "1" gives
            // 7300000000000000001.
            data = {{"status", "PUBLISH_COMPLETE"}, {"publicaly_available_post_id", {7300000000000000000ULL + std::stoull(up.upload_id)}}};
        }
        res.set_content(Json{{"data", data}, {"error", {{"code", "ok"}, {"message", ""}}}}.dump(), "application/json");
    }

    PlatformStandIn& s_;
    mutable std::mutex lock_;
    int counter_ = 0;
    int chunk_requests_ = 0;
    std::map<std::string, Live> uploads_;
    // Upload ids in the order of their inits; each one is also a key in uploads_, as uploads()
    // relies on.
    std::vector<std::string> order_;
};

}  // namespace test_support::platforms
