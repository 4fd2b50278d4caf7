// The X v2 reads behind an account's posts: the user's timeline (with a paging token that the
// program does not follow) and tweets by id, where a deleted tweet comes back as an error entry.
// A plan without read access is played by a timeline status of 403.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/platforms/platforms.hpp"

namespace test_support::platforms {

class XPosts {
public:
    explicit XPosts(XStandIn& stand_in) {
        stand_in.add_route("GET", R"(/2/users/([^/]+)/tweets)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            if (timeline_status != 200) return refuse(res, timeline_status);
            // With 12 ids in the timeline and no max_results, the first 10 are answered and
            // next_token is set. No token is read from the request, so asking again gives the same
            // first page.
            std::size_t most = std::stoul(req.has_param("max_results") ? req.get_param_value("max_results") : "10");
            std::vector<std::string> ids;
            for (std::size_t i = 0; i < timeline.size() && i < most; ++i) ids.push_back(timeline[i]);
            Json answer = tweets_answer(ids);
            if (timeline.size() > most) answer["meta"]["next_token"] = "page-2";
            res.set_content(answer.dump(), "application/json");
        }, true);
        stand_in.add_route("GET", "/2/tweets", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(lock);
            if (by_id_status != 200) return refuse(res, by_id_status);
            std::vector<std::string> ids;
            std::string text = req.get_param_value("ids");
            // `<=` keeps an empty last id: "7," gives "7" and "", and a missing ids parameter
            // gives one empty id. After the last id, end + 1 passes the length and ends the loop.
            for (std::size_t start = 0; start <= text.size();) {
                std::size_t end = text.find(',', start);
                if (end == std::string::npos) end = text.size();
                ids.push_back(text.substr(start, end - start));
                start = end + 1;
            }
            res.set_content(tweets_answer(ids).dump(), "application/json");
        }, true);
    }

    // A tweet with its numbers; `media_key` names an entry of `media` (empty: none).
    static Json tweet(const std::string& id, const std::string& text, const std::string& media_key = "") {
        Json t = {{"id", id}, {"text", text}, {"created_at", "2026-03-01T10:00:00.000Z"},
                  {"public_metrics", {{"impression_count", 100}, {"like_count", 7}, {"reply_count", 2},
                                      {"retweet_count", 3}, {"quote_count", 1}, {"bookmark_count", 4}}}};
        // Without a media key the whole entry is left out, which is what tweets_answer tests for.
        if (!media_key.empty()) t["attachments"] = {{"media_keys", {media_key}}};
        return t;
    }

    // Hold this to change the fields below while requests may arrive. It is not recursive, so
    // tweets_answer relies on its caller's hold and takes none.
    std::mutex lock;
    std::vector<std::string> timeline;      // ids, newest first
    std::map<std::string, Json> tweets;     // by id; an id missing here was deleted
    std::map<std::string, Json> media;      // by media key
    int timeline_status = 200;
    int by_id_status = 200;

private:
    Json tweets_answer(const std::vector<std::string>& ids) {
        Json data = Json::array();
        Json included = Json::array();
        Json errors = Json::array();
        for (const std::string& id : ids) {
            auto it = tweets.find(id);
            if (it == tweets.end()) {
                errors.push_back({{"value", id}, {"detail", "Could not find tweet with ids: [" + id + "]."},
                                  {"title", "Not Found Error"}, {"resource_type", "tweet"}});
                continue;
            }
            data.push_back(it->second);
            const Json& keys = it->second.contains("attachments") ? it->second["attachments"]["media_keys"] : Json::array();
            // A key with no entry in `media` is skipped: the tweet still names it, but includes
            // does not.
            for (const auto& key : keys)
                if (auto m = media.find(key.get<std::string>()); m != media.end()) included.push_back(m->second);
        }
        Json answer = Json::object();
        // Empty lists are left out, not sent as []. Three ids with one unknown give two tweets,
        // one error and a result_count of 2.
        if (!data.empty()) answer["data"] = data;
        if (!included.empty()) answer["includes"] = {{"media", included}};
        if (!errors.empty()) answer["errors"] = errors;
        answer["meta"] = {{"result_count", data.size()}};
        return answer;
    }
    static void refuse(httplib::Response& res, int status) {
        res.status = status;
        res.set_content(Json{{"title", "Forbidden"}, {"detail", "Your client app is not permitted to access this resource."},
                             {"status", status}}.dump(),
                        "application/json");
    }
};

}  // namespace test_support::platforms
