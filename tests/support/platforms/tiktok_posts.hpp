// TikTok's video list as its v2 API documents it: POST /v2/video/list/ with the wanted members in
// the "fields" query and {"max_count", "cursor"} in the body; at most 20 videos a page, newest
// first, with "cursor" and "has_more" for the next page; each video carries only the members
// asked for (and only those it has). Statistics come with the list; there is no call of their own.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/platforms/stand_in.hpp"

namespace test_support::platforms {

class TikTokPosts {
public:
    explicit TikTokPosts(PlatformStandIn& platform) : state_(std::make_shared<State>()) {
        platform.add_route("POST", "/v2/video/list/",
                           [state = state_](const httplib::Request& req, httplib::Response& res) {
                               state->list(req, res);
                           },
                           true);
    }

    // The account's videos, newest first, each as TikTok would hold it (tests may put any JSON in
    // a member, as a misbehaving platform could).
    void set_videos(std::vector<Json> videos) {
        std::lock_guard hold(state_->lock);
        state_->videos = std::move(videos);
    }
    // The creator deleted the video: it is no longer listed.
    void remove(const std::string& id) {
        std::lock_guard hold(state_->lock);
        std::erase_if(state_->videos, [&](const Json& v) { return v.contains("id") && v.at("id") == Json(id); });
    }
    // The next list answer is this status and body instead (TikTok's own error objects).
    void answer_next(int status, Json body) {
        std::lock_guard hold(state_->lock);
        state_->override_status = status;
        state_->override_body = std::move(body);
    }

    // One video with every documented member.
    static Json video(const std::string& id, std::int64_t created, std::uint64_t views) {
        return {{"id", id},
                {"title", "Video " + id},
                {"video_description", "About video " + id},
                {"cover_image_url", "https://p16-sign.tiktokcdn-us.com/cover-" + id + ".jpeg"},
                {"share_url", "https://www.tiktok.com/@kestrel/video/" + id},
                {"embed_link", "https://www.tiktok.com/player/v1/" + id},
                {"create_time", created},
                {"duration", 31},
                {"height", 1920},
                {"width", 1080},
                {"view_count", views},
                {"like_count", 12},
                {"comment_count", 3},
                {"share_count", 1}};
    }

private:
    struct State {
        std::mutex lock;
        std::vector<Json> videos;
        int override_status = 0;
        Json override_body;

        static Json ok_error() { return {{"code", "ok"}, {"message", ""}, {"log_id", "202612140000000000"}}; }

        void list(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            if (override_status != 0) {
                res.status = override_status;
                res.set_content(override_body.dump(), "application/json");
                override_status = 0;
                return;
            }
            static const std::set<std::string> known = {
                "id",          "create_time", "cover_image_url", "share_url",  "video_description",
                "duration",    "height",      "width",           "title",      "embed_html",
                "embed_link",  "like_count",  "comment_count",   "share_count", "view_count"};
            std::set<std::string> fields;
            std::stringstream asked(req.has_param("fields") ? req.get_param_value("fields") : "");
            for (std::string f; std::getline(asked, f, ',');) {
                if (known.count(f) == 0) return invalid(res, "Invalid field: " + f);
                fields.insert(f);
            }
            if (fields.empty()) return invalid(res, "fields is required");
            Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object()) return invalid(res, "The request body is not valid JSON");
            std::size_t count = 10;
            if (body.contains("max_count")) {
                if (!body["max_count"].is_number_integer() || body["max_count"].get<int>() < 1 ||
                    body["max_count"].get<int>() > 20)
                    return invalid(res, "max_count must be between 1 and 20");
                count = body["max_count"].get<std::size_t>();
            }
            // The cursor is opaque to callers; here it is the position of the next video.
            std::size_t from = 0;
            if (body.contains("cursor")) {
                if (!body["cursor"].is_number_integer()) return invalid(res, "cursor must be an integer");
                from = body["cursor"].get<std::size_t>();
            }
            Json page = Json::array();
            std::size_t i = from;
            for (; i < videos.size() && page.size() < count; ++i) {
                Json shown = Json::object();
                for (const auto& [k, v] : videos[i].items())
                    if (fields.count(k) != 0) shown[k] = v;
                page.push_back(shown);
            }
            Json answer = {{"data", {{"videos", page}, {"cursor", i}, {"has_more", i < videos.size()}}},
                           {"error", ok_error()}};
            res.set_content(answer.dump(), "application/json");
        }

        static void invalid(httplib::Response& res, const std::string& message) {
            res.status = 400;
            res.set_content(Json{{"data", Json::object()},
                                 {"error", {{"code", "invalid_params"}, {"message", message}, {"log_id", "1"}}}}
                                .dump(),
                            "application/json");
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace test_support::platforms
