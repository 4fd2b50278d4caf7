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

#include "support/platforms/graph_reads.hpp"

namespace test_support::platforms {

class FacebookPosts {
public:
    struct Video {
        Json object;                      // the video as Facebook holds it (any JSON in a member)
        Json metrics = Json::array();     // [name, value] pairs in the order Facebook lists them
        std::optional<Json> refusal;      // the insights are refused (status 400) with this body
    };

    explicit FacebookPosts(PlatformStandIn& platform) : state_(std::make_shared<State>()) {
        add_graph_reads(platform, state_, "videos", "video_insights");
    }

    void set_videos(const std::string& page, std::vector<Video> videos) {
        std::lock_guard hold(state_->lock);
        state_->pages[page] = std::move(videos);
    }
    // The Page deleted the video right after the next listing named it.
    void delete_after_listing(const std::string& id) {
        std::lock_guard hold(state_->lock);
        state_->deletions.after_listing(id);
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
        GraphDeletions deletions;

        // The Page's videos.
        void listing(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            auto page = pages.find(req.matches[1]);
            if (page == pages.end()) return graph_refuse(res, graph_missing(req.matches[1]));
            static const std::set<std::string> known = {"id",           "title",   "description", "permalink_url",
                                                        "picture",      "created_time", "length", "updated_time",
                                                        "source",       "views"};
            // Without a list Graph answers its default fields.
            auto fields = graph_fields(req, res, known, {"id", "description", "updated_time"}, " on node type (Video)");
            if (!fields) return;
            Json answer = graph_page(req, page->second, &Video::object, *fields,
                                     "https://graph.facebook.com/v23.0/" + page->first + "/videos",
                                     [this](const Json& video) { deletions.listed(video); });
            res.set_content(answer.dump(), "application/json");
        }

        void insights(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            const std::string id = req.matches[1];
            const Video* found = nullptr;
            for (const auto& [page, videos] : pages)
                for (const Video& v : videos)
                    if (v.object.contains("id") && v.object["id"] == Json(id)) found = &v;
            if (found == nullptr || deletions.gone(id)) return graph_refuse(res, graph_missing(id));
            if (found->refusal) return graph_refuse(res, *found->refusal);
            std::set<std::string> wanted;
            std::stringstream asked(req.has_param("metric") ? req.get_param_value("metric") : "");
            for (std::string name; std::getline(asked, name, ',');) wanted.insert(name);
            Json data = Json::array();
            for (const auto& pair : found->metrics) {
                const std::string name = pair[0].get<std::string>();
                if (!wanted.empty() && wanted.count(name) == 0) continue;
                Json entry = graph_lifetime_metric(id, "video_insights", name, "Lifetime: " + name);
                entry["values"] = Json::array({{{"value", pair[1]}}});
                data.push_back(entry);
            }
            res.set_content(Json{{"data", data}}.dump(), "application/json");
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace test_support::platforms
