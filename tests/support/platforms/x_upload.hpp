// X's chunked media upload (initialize, append, finalize, status) and the post, added to the X
// stand-in. It refuses what X refuses: an unknown or expired media id, appends after finalize,
// segments out of order or of the wrong size, a finalize before every byte is there, a post of
// media that is not ready. It keeps the assembled file so a test can compare it with the source.
// Like X, it takes a post request twice without noticing, and it may lose a post's answer after
// making the post; the account's post list is where a client finds out what X holds.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "support/platforms/platforms.hpp"
#include "support/platforms/sha256.hpp"
#include "support/platforms/upload_routes.hpp"

namespace test_support::platforms {

class XUploadStandIn : public UploadRoutes {
public:
    static constexpr std::size_t kSegment = 4 * 1024 * 1024;

    struct Media {
        std::string type;
        std::uint64_t total = 0;
        std::map<std::uint64_t, std::string> segments;
        std::map<std::uint64_t, int> appends;  // how often each index was sent
        bool finalized = false;
        bool expired = false;
        int status_queries = 0;
        std::string assembled;
    };
    struct Post {
        std::string id;
        std::string text;
        std::string media_id;
    };

    XUploadStandIn() : UploadRoutes(error_body) {
        x.add_route("POST", "/2/media/upload/initialize",
                    [this](const httplib::Request& req, httplib::Response& res) { initialize(req, res); }, true);
        x.add_route("POST", R"(/2/media/upload/([^/]+)/append)",
                    [this](const httplib::Request& req, httplib::Response& res) { append(req, res); }, true);
        x.add_route("POST", R"(/2/media/upload/([^/]+)/finalize)",
                    [this](const httplib::Request& req, httplib::Response& res) { finalize(req, res); }, true);
        x.add_route("GET", "/2/media/upload",
                    [this](const httplib::Request& req, httplib::Response& res) { status(req, res); }, true);
        x.add_route("POST", "/2/tweets",
                    [this](const httplib::Request& req, httplib::Response& res) { post(req, res); }, true);
        x.add_route("GET", R"(/2/users/([^/]+)/tweets)",
                    [this](const httplib::Request& req, httplib::Response& res) { user_posts(req, res); }, true);
    }
    ~XUploadStandIn() { x.stop(); }

    XStandIn x;

    // Settings a test may change before the upload starts.
    std::vector<std::string> processing = {"pending", "in_progress", "succeeded"};  // finalize, then each query
    std::int64_t expires_after_secs = 86400;
    // Called after an append is stored, before its answer; a test pauses or records here.
    std::function<void(std::uint64_t index)> after_append;
    // Called when a post request arrives, before anything is done.
    std::function<void()> before_post;
    // Called after a post is made, before its answer goes out.
    std::function<void()> after_post;
    // The next this many post requests make their post and lose the answer.
    std::atomic<int> lose_post_answers = 0;
    // The post list fails with a server error while this is set (after the retries, too).
    std::atomic<bool> post_list_down = false;

    std::vector<Post> posts() const {
        std::lock_guard hold(lock_);
        return posts_;
    }
    std::map<std::string, Media> media() const {
        std::lock_guard hold(lock_);
        return media_;
    }
    // The media id X handed out last, and whether X forgets it (as after its expiry).
    std::string last_media_id() const {
        std::lock_guard hold(lock_);
        return last_id_;
    }
    void forget_media(const std::string& id) {
        std::lock_guard hold(lock_);
        media_[id].expired = true;
    }
private:
    static Json error_body(int status, const std::string& detail) {
        return Json{{"title", "Invalid Request"}, {"detail", detail}, {"status", status}};
    }
    // The media of a live media id, or none; X forgets a media id when it expires. Under the lock.
    Media* live_media(const std::string& id) {
        auto it = media_.find(id);
        return it == media_.end() || it->second.expired ? nullptr : &it->second;
    }

    void initialize(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        Json body = Json::parse(req.body, nullptr, false);
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0 || !body.is_object())
            return refuse(res, 400, "The body must be JSON.");
        auto type = body.value("media_type", std::string());
        if (type != "video/mp4" && type != "video/webm" && type != "video/quicktime")
            return refuse(res, 400, "media_type is not a video type.");
        if (!body.contains("total_bytes") || !body["total_bytes"].is_number_unsigned())
            return refuse(res, 400, "total_bytes must be a number.");
        if (body.value("media_category", std::string()) != "tweet_video")
            return refuse(res, 400, "media_category must be tweet_video.");
        std::string id;
        {
            std::lock_guard hold(lock_);
            id = std::to_string(1'880'000'000'000'000'000ULL + ++counter_);
            media_[id] = Media{.type = type, .total = body["total_bytes"].get<std::uint64_t>()};
            last_id_ = id;
        }
        Json data = {{"id", id}, {"media_key", "7_" + id}};
        if (expires_after_secs >= 0) data["expires_after_secs"] = expires_after_secs;
        answer(res, fault, {{"data", data}});
    }

    void append(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        if (!req.is_multipart_form_data() || !req.has_file("segment_index") || !req.has_file("media"))
            return refuse(res, 400, "An append needs segment_index and media as multipart form data.");
        std::string id = req.matches[1];
        std::string index_text = req.get_file_value("segment_index").content;
        std::string bytes = req.get_file_value("media").content;
        std::uint64_t index = 0;
        if (index_text.empty() || index_text.find_first_not_of("0123456789") != std::string::npos)
            return refuse(res, 400, "segment_index must be a number.");
        index = std::stoull(index_text);
        {
            std::lock_guard hold(lock_);
            Media* live = live_media(id);
            if (live == nullptr) return refuse(res, 400, "The media id is not valid.");
            Media& m = *live;
            std::uint64_t count = (m.total + kSegment - 1) / kSegment;
            std::uint64_t expected = index + 1 < count ? kSegment : m.total - index * kSegment;
            std::string problem;
            if (m.finalized) problem = "The media is finalized already.";
            else if (index >= count) problem = "segment_index is beyond the file.";
            // A segment may be sent again, but never ahead of the ones before it.
            else if (index > m.segments.size())
                problem = "Segments must be appended in order.";
            else if (bytes.size() != expected) problem = "The segment has the wrong size.";
            if (!problem.empty()) return refuse(res, 400, problem);
            m.segments[index] = bytes;
            ++m.appends[index];
        }
        if (after_append) after_append(index);
        if (lose_answer(res, fault)) return;
        res.status = 204;
    }

    void finalize(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        std::string id = req.matches[1];
        std::string state;
        std::uint64_t total = 0;
        {
            std::lock_guard hold(lock_);
            Media* live = live_media(id);
            if (live == nullptr) return refuse(res, 400, "The media id is not valid.");
            Media& m = *live;
            total = m.total;
            if (!m.finalized) {
                std::string whole;
                for (const auto& [i, bytes] : m.segments) whole += bytes;
                if (whole.size() != m.total) return refuse(res, 400, "Segments are missing.");
                m.finalized = true;
                m.assembled = std::move(whole);
            }
            state = processing.empty() ? std::string() : processing.front();
        }
        Json data = {{"id", id}, {"media_key", "7_" + id}, {"size", total}};
        if (!state.empty()) data["processing_info"] = {{"state", state}, {"check_after_secs", 1}};
        answer(res, fault, {{"data", data}});
    }

    void status(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        if (req.get_param_value("command") != "STATUS") return refuse(res, 400, "command must be STATUS.");
        std::string id = req.get_param_value("media_id");
        Json info;
        {
            std::lock_guard hold(lock_);
            auto it = media_.find(id);
            if (it == media_.end() || !it->second.finalized) return refuse(res, 400, "The media id is not valid.");
            Media& m = it->second;
            std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(++m.status_queries),
                                                     processing.empty() ? 0 : processing.size() - 1);
            std::string state = processing.empty() ? "succeeded" : processing[step];
            info = {{"state", state}};
            if (state == "failed") info["error"] = {{"code", 1}, {"message", "InvalidMedia"}};
            else if (state != "succeeded") info["check_after_secs"] = 1;
        }
        answer(res, fault, {{"data", {{"id", id}, {"processing_info", info}}}});
    }

    void post(const httplib::Request& req, httplib::Response& res) {
        if (before_post) before_post();
        SeededFault fault;
        if (fault_before(res, fault)) return;
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
            return refuse(res, 400, "A post needs a text.");
        const Json& ids = body.contains("media") ? body["media"].value("media_ids", Json()) : Json();
        if (!ids.is_array() || ids.size() != 1 || !ids[0].is_string()) return refuse(res, 400, "media_ids is wrong.");
        Post p{.text = body["text"], .media_id = ids[0]};
        {
            std::lock_guard hold(lock_);
            auto it = media_.find(p.media_id);
            if (it == media_.end() || !it->second.finalized) return refuse(res, 400, "The media is not ready.");
            p.id = std::to_string(1'990'000'000'000'000'000ULL + ++counter_);
            posts_.push_back(p);
        }
        if (after_post) after_post();
        int lose = lose_post_answers.load();
        while (lose > 0 && !lose_post_answers.compare_exchange_weak(lose, lose - 1)) {
        }
        if (lose > 0) return SeededFaults::drop(res);
        if (lose_answer(res, fault)) return;
        res.status = 201;
        res.set_content(Json{{"data", {{"id", p.id}, {"text", p.text}}}}.dump(), "application/json");
    }

    // The user's latest posts, newest first; with "tweet.fields" naming "attachments", each post
    // names its media by media key.
    void user_posts(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        if (post_list_down) return refuse(res, 503, "Service Unavailable");
        std::size_t most = 10;
        if (req.has_param("max_results")) most = std::stoul(req.get_param_value("max_results"));
        bool attachments = req.get_param_value("tweet.fields").find("attachments") != std::string::npos;
        Json data = Json::array();
        {
            std::lock_guard hold(lock_);
            for (auto it = posts_.rbegin(); it != posts_.rend() && data.size() < most; ++it) {
                Json post = {{"id", it->id}, {"text", it->text}};
                if (attachments) post["attachments"] = {{"media_keys", Json::array({"7_" + it->media_id})}};
                data.push_back(post);
            }
        }
        Json body = {{"meta", {{"result_count", data.size()}}}};
        if (!data.empty()) body["data"] = data;
        answer(res, fault, body);
    }

    mutable std::mutex lock_;
    std::map<std::string, Media> media_;
    std::vector<Post> posts_;
    std::string last_id_;
    std::uint64_t counter_ = 0;
};

}  // namespace test_support::platforms
