// The Instagram Graph API's media reads as its documents describe them: GET /{user-id}/media with
// the wanted "fields", "limit" and an "after" cursor, answered as {"data", "paging"}; GET
// /{media-id}/insights with a "metric" list, each metric answered either as "values"[0]."value"
// or as "total_value"."value"; and GET /refresh_access_token (grant ig_refresh_token), which hands
// out a new token and retires the old ones. Unknown objects and metrics get Graph's error objects.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/platforms/signed_in.hpp"
#include "support/platforms/graph_reads.hpp"

namespace test_support::platforms {

class InstagramPosts {
public:
    struct Media {
        Json object;                          // the media as Instagram holds it (any JSON in a member)
        Json metrics = Json::object();        // metric name -> value, as the insights would give it
        bool total_value = false;             // answered in the "total_value" form
        std::optional<Json> refusal;          // the insights are refused with this error object
    };

    static constexpr const char* kUserId = "17841400000000001";

    explicit InstagramPosts(PlatformStandIn& platform) : state_(std::make_shared<State>()) {
        add_graph_reads(platform, state_, "media", "insights");
        platform.add_route("GET", "/v23.0/refresh_access_token",
                           [&platform](const httplib::Request& req, httplib::Response& res) {
                               if (!req.has_param("grant_type") || req.get_param_value("grant_type") != "ig_refresh_token") {
                                   res.status = 400;
                                   res.set_content(graph_error(100, 0, "Invalid grant_type").dump(), "application/json");
                                   return;
                               }
                               platform.expire_tokens();
                               SignedIn fresh = sign_in(platform);
                               res.set_content(Json{{"access_token", fresh.access}, {"token_type", "bearer"},
                                                    {"expires_in", 5183944}}
                                                   .dump(),
                                               "application/json");
                           },
                           true);
    }

    void set_media(std::vector<Media> media) {
        std::lock_guard hold(state_->lock);
        state_->all = std::move(media);
    }
    // The media is deleted right after the next listing names it, before its insights are read.
    void delete_after_listing(const std::string& id) {
        std::lock_guard hold(state_->lock);
        state_->deletions.after_listing(id);
    }

    // Instagram's refusal for media posted before the account became professional.
    static Json before_conversion() {
        Json body = graph_error(10, 2108006, "(#10) Media Posted Before Business Account Conversion");
        body["error"]["type"] = "OAuthException";
        body["error"]["error_user_msg"] =
            "The media was posted before the most recent time that the user's account was converted to a business account.";
        return body;
    }

    // A video, a reel (a video shown as a reel) or an image, with every documented member.
    static Media item(const std::string& id, const std::string& type, const std::string& product) {
        return Media{.object = {{"id", id},
                                {"caption", "Caption of " + id + "\n#second line"},
                                {"media_type", type},
                                {"media_product_type", product},
                                {"media_url", "https://scontent.cdninstagram.com/v/" + id + ".mp4"},
                                {"thumbnail_url", "https://scontent.cdninstagram.com/v/" + id + ".jpg"},
                                {"permalink", "https://www.instagram.com/reel/" + id + "/"},
                                {"timestamp", "2026-12-01T10:00:00+0000"},
                                {"like_count", 10},
                                {"comments_count", 2}},
                     .metrics = {{"views", 500}, {"reach", 300}, {"likes", 12}, {"comments", 3}, {"saved", 4},
                                 {"shares", 5}},
                     .total_value = false,
                     .refusal = std::nullopt};
    }

private:
    struct State {
        std::mutex lock;
        std::vector<Media> all;
        GraphDeletions deletions;

        // The user's media.
        void listing(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            if (req.matches[1] != kUserId) return graph_refuse(res, graph_missing(req.matches[1]));
            static const std::set<std::string> known = {
                "id",           "caption",       "media_type", "media_product_type", "media_url",
                "thumbnail_url", "permalink",    "timestamp",  "like_count",         "comments_count",
                "shortcode",    "is_comment_enabled", "username"};
            auto fields = graph_fields(req, res, known, {"id"});
            if (!fields) return;
            Json answer = graph_page(req, all, &Media::object, *fields,
                                     "https://graph.instagram.com/v23.0/" + std::string(kUserId) + "/media",
                                     [this](const Json& media) { deletions.listed(media); });
            res.set_content(answer.dump(), "application/json");
        }

        void insights(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            const std::string id = req.matches[1];
            auto it = std::find_if(all.begin(), all.end(), [&](const Media& m) {
                return m.object.contains("id") && m.object["id"] == Json(id);
            });
            if (it == all.end() || deletions.gone(id)) return graph_refuse(res, graph_missing(id));
            if (it->refusal) return graph_refuse(res, *it->refusal);
            static const std::vector<std::string> known = {"views",  "reach",  "likes", "comments", "saved",
                                                           "shares", "total_interactions", "ig_reels_avg_watch_time"};
            if (!req.has_param("metric"))
                return graph_refuse(res, graph_error(100, 0, "(#100) The parameter metric is required"));
            Json data = Json::array();
            std::stringstream asked(req.get_param_value("metric"));
            int n = 0;
            for (std::string name; std::getline(asked, name, ','); ++n) {
                if (std::find(known.begin(), known.end(), name) == known.end())
                    return graph_refuse(res, graph_error(100, 0, "(#100) metric[" + std::to_string(n) +
                                                                     "] must be one of the following values: views, "
                                                                     "reach, likes, comments, saved, shares, "
                                                                     "total_interactions"));
                if (!it->metrics.contains(name)) continue;
                Json entry = graph_lifetime_metric(id, "insights", name, "");
                if (it->total_value) {
                    entry["values"] = Json::array();
                    entry["total_value"] = {{"value", it->metrics[name]}};
                } else {
                    entry["values"] = Json::array({{{"value", it->metrics[name]}}});
                }
                data.push_back(entry);
            }
            res.set_content(Json{{"data", data}}.dump(), "application/json");
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace test_support::platforms
