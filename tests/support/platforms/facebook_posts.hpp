// The Facebook Graph API's Page video reads as its documents describe them: GET /{page-id}/videos
// with the wanted "fields", "limit" and an "after" cursor, answered as {"data", "paging"}; and GET
// /{video-id}/video_insights, which without a "metric" list answers every lifetime metric of the
// video, each as "values"[0]."value" (a number, or an object of counts by type). Unknown objects
// get Graph's error objects.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/platforms/stand_in.hpp"

namespace test_support::platforms {

class FacebookPosts {
public:
    struct Video {
        Json object;                      // the video as Facebook holds it (any JSON in a member)
        Json metrics = Json::array();     // [name, value] pairs in the order Facebook lists them
        std::optional<Json> refusal;      // the insights are refused (status 400) with this body
    };

    explicit FacebookPosts(PlatformStandIn& platform) : state_(std::make_shared<State>()) {
        platform.add_route("GET", R"(/v23.0/([^/]+)/videos)",
                           [state = state_](const httplib::Request& req, httplib::Response& res) {
                               state->videos(req, res);
                           },
                           true);
        platform.add_route("GET", R"(/v23.0/([^/]+)/video_insights)",
                           [state = state_](const httplib::Request& req, httplib::Response& res) {
                               state->insights(req, res);
                           },
                           true);
    }

    void set_videos(const std::string& page, std::vector<Video> videos) {
        std::lock_guard hold(state_->lock);
        state_->pages[page] = std::move(videos);
    }
    // The Page deleted the video right after the next listing named it.
    void delete_after_listing(const std::string& id) {
        std::lock_guard hold(state_->lock);
        state_->doomed.insert(id);
    }

    static Json graph_error(int code, int subcode, const std::string& message) {
        Json error = {{"message", message}, {"type", code == 190 ? "OAuthException" : "GraphMethodException"},
                      {"code", code}, {"fbtrace_id", "AbCdEf"}};
        if (subcode != 0) error["error_subcode"] = subcode;
        return {{"error", error}};
    }

    // A Page video with every documented member and the usual lifetime metrics.
    static Video item(const std::string& id) {
        return Video{.object = {{"id", id},
                                {"title", "Video " + id},
                                {"description", "About video " + id},
                                {"permalink_url", "/kestrel/videos/" + id + "/"},
                                {"picture", "https://scontent.xx.fbcdn.net/v/t15/" + id + ".jpg"},
                                {"created_time", "2026-12-01T10:00:00+0000"},
                                {"length", 42.5},
                                {"updated_time", "2026-12-02T10:00:00+0000"}},
                     .metrics = Json::array({Json::array({"total_video_views", 100}),
                                             Json::array({"total_video_impressions_unique", 70}),
                                             Json::array({"total_video_view_total_time", 90000}),
                                             Json::array({"total_video_reactions_by_type_total", {{"like", 3}, {"love", 2}}}),
                                             Json::array({"total_video_stories_by_action_type",
                                                          {{"share", 2}, {"like", 5}, {"comment", 4}}})}),
                     .refusal = std::nullopt};
    }

private:
    struct State {
        std::mutex lock;
        std::map<std::string, std::vector<Video>> pages;
        std::set<std::string> doomed;
        std::set<std::string> gone;

        static void refuse(httplib::Response& res, const Json& body) {
            res.status = 400;
            res.set_content(body.dump(), "application/json");
        }
        static Json missing(const std::string& id) {
            return graph_error(100, 33,
                               "Unsupported get request. Object with ID '" + id +
                                   "' does not exist, cannot be loaded due to missing permissions, or does not support "
                                   "this operation.");
        }

        void videos(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            auto page = pages.find(req.matches[1]);
            if (page == pages.end()) return refuse(res, missing(req.matches[1]));
            static const std::set<std::string> known = {"id",           "title",   "description", "permalink_url",
                                                        "picture",      "created_time", "length", "updated_time",
                                                        "source",       "views"};
            std::set<std::string> fields = {"id", "description", "updated_time"};  // Graph's defaults
            if (req.has_param("fields")) {
                fields.clear();
                std::stringstream asked(req.get_param_value("fields"));
                for (std::string f; std::getline(asked, f, ',');) {
                    if (known.count(f) == 0)
                        return refuse(res, graph_error(100, 0, "(#100) Tried accessing nonexisting field (" + f +
                                                                   ") on node type (Video)"));
                    fields.insert(f);
                }
            }
            const auto& all = page->second;
            std::size_t limit = req.has_param("limit") ? std::stoul(req.get_param_value("limit")) : 25;
            std::size_t from = req.has_param("after") ? std::stoul(req.get_param_value("after").substr(7)) : 0;
            Json data = Json::array();
            std::size_t i = from;
            for (; i < all.size() && data.size() < limit; ++i) {
                Json shown = Json::object();
                for (const auto& [k, v] : all[i].object.items())
                    if (fields.count(k) != 0) shown[k] = v;
                data.push_back(shown);
                const Json& id = all[i].object.contains("id") ? all[i].object["id"] : Json();
                if (id.is_string() && doomed.erase(id.get<std::string>()) != 0) gone.insert(id.get<std::string>());
            }
            Json paging = {{"cursors", {{"before", "cursor-" + std::to_string(from)}, {"after", "cursor-" + std::to_string(i)}}}};
            if (i < all.size())
                paging["next"] = "https://graph.facebook.com/v23.0/" + page->first + "/videos?limit=" +
                                 std::to_string(limit) + "&after=cursor-" + std::to_string(i);
            res.set_content(Json{{"data", data}, {"paging", paging}}.dump(), "application/json");
        }

        void insights(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            const std::string id = req.matches[1];
            const Video* found = nullptr;
            for (const auto& [page, videos] : pages)
                for (const Video& v : videos)
                    if (v.object.contains("id") && v.object["id"] == Json(id)) found = &v;
            if (found == nullptr || gone.count(id) != 0) return refuse(res, missing(id));
            if (found->refusal) return refuse(res, *found->refusal);
            std::set<std::string> wanted;
            std::stringstream asked(req.has_param("metric") ? req.get_param_value("metric") : "");
            for (std::string name; std::getline(asked, name, ',');) wanted.insert(name);
            Json data = Json::array();
            for (const auto& pair : found->metrics) {
                if (!wanted.empty() && wanted.count(pair[0].get<std::string>()) == 0) continue;
                data.push_back({{"name", pair[0]}, {"period", "lifetime"}, {"values", Json::array({{{"value", pair[1]}}})},
                                {"title", pair[0]}, {"description", "Lifetime: " + pair[0].get<std::string>()},
                                {"id", id + "/video_insights/" + pair[0].get<std::string>() + "/lifetime"}});
            }
            res.set_content(Json{{"data", data}}.dump(), "application/json");
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace test_support::platforms
