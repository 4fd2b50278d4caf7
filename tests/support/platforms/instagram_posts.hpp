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
#include "support/platforms/stand_in.hpp"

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
        platform.add_route("GET", R"(/v23.0/([^/]+)/media)",
                           [state = state_](const httplib::Request& req, httplib::Response& res) {
                               state->media(req, res);
                           },
                           true);
        platform.add_route("GET", R"(/v23.0/([^/]+)/insights)",
                           [state = state_](const httplib::Request& req, httplib::Response& res) {
                               state->insights(req, res);
                           },
                           true);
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
        state_->doomed.insert(id);
    }

    static Json graph_error(int code, int subcode, const std::string& message) {
        Json error = {{"message", message}, {"type", code == 190 ? "OAuthException" : "GraphMethodException"},
                      {"code", code}, {"fbtrace_id", "AbCdEf"}};
        if (subcode != 0) error["error_subcode"] = subcode;
        return {{"error", error}};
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

        void media(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            if (req.matches[1] != kUserId) return refuse(res, missing(req.matches[1]));
            static const std::set<std::string> known = {
                "id",           "caption",       "media_type", "media_product_type", "media_url",
                "thumbnail_url", "permalink",    "timestamp",  "like_count",         "comments_count",
                "shortcode",    "is_comment_enabled", "username"};
            std::set<std::string> fields = {"id"};
            if (req.has_param("fields")) {
                fields.clear();
                std::stringstream asked(req.get_param_value("fields"));
                for (std::string f; std::getline(asked, f, ',');) {
                    if (known.count(f) == 0)
                        return refuse(res, graph_error(100, 0, "(#100) Tried accessing nonexisting field (" + f + ")"));
                    fields.insert(f);
                }
            }
            std::size_t limit = req.has_param("limit") ? std::stoul(req.get_param_value("limit")) : 25;
            std::size_t from = req.has_param("after") ? std::stoul(req.get_param_value("after").substr(7)) : 0;
            Json data = Json::array();
            std::size_t i = from;
            for (; i < all.size() && data.size() < limit; ++i) {
                Json shown = Json::object();
                for (const auto& [k, v] : all[i].object.items())
                    if (fields.count(k) != 0) shown[k] = v;
                data.push_back(shown);
                if (all[i].object.contains("id") && all[i].object["id"].is_string())
                    if (doomed.erase(all[i].object["id"].get<std::string>()) != 0) gone.insert(all[i].object["id"]);
            }
            Json paging = {{"cursors", {{"before", "cursor-" + std::to_string(from)}, {"after", "cursor-" + std::to_string(i)}}}};
            if (i < all.size())
                paging["next"] = "https://graph.instagram.com/v23.0/" + std::string(kUserId) + "/media?limit=" +
                                 std::to_string(limit) + "&after=cursor-" + std::to_string(i);
            res.set_content(Json{{"data", data}, {"paging", paging}}.dump(), "application/json");
        }

        void insights(const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            const std::string id = req.matches[1];
            auto it = std::find_if(all.begin(), all.end(), [&](const Media& m) {
                return m.object.contains("id") && m.object["id"] == Json(id);
            });
            if (it == all.end() || gone.count(id) != 0) return refuse(res, missing(id));
            if (it->refusal) return refuse(res, *it->refusal);
            static const std::vector<std::string> known = {"views",  "reach",  "likes", "comments", "saved",
                                                           "shares", "total_interactions", "ig_reels_avg_watch_time"};
            if (!req.has_param("metric"))
                return refuse(res, graph_error(100, 0, "(#100) The parameter metric is required"));
            Json data = Json::array();
            std::stringstream asked(req.get_param_value("metric"));
            int n = 0;
            for (std::string name; std::getline(asked, name, ','); ++n) {
                if (std::find(known.begin(), known.end(), name) == known.end())
                    return refuse(res, graph_error(100, 0, "(#100) metric[" + std::to_string(n) +
                                                               "] must be one of the following values: views, reach, "
                                                               "likes, comments, saved, shares, total_interactions"));
                if (!it->metrics.contains(name)) continue;
                Json entry = {{"name", name}, {"period", "lifetime"}, {"title", name}, {"description", ""},
                              {"id", id + "/insights/" + name + "/lifetime"}};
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
