// The YouTube reads behind a channel's posts: the channel's uploads playlist (paged as the Data
// API pages it), the videos by id (a deleted video is simply not answered), and the Analytics
// report. A test sets the channel's videos before it fetches.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/platforms/platforms.hpp"

namespace test_support::platforms {

// Answers a channel's reads from fields that a test fills in, along the path a client takes: the
// channel gives the id of its uploads playlist, the playlist gives video ids page by page, and the
// videos route turns those ids into resources. The Analytics report stands apart and is sent as it
// was set. The handlers share the fields under `lock` and capture `this`, so the object must
// outlive the serving of requests.
class YouTubePosts {
public:
    explicit YouTubePosts(YouTubeStandIn& stand_in) : stand_in_(stand_in) {
        stand_in.override_route("GET", "/youtube/v3/channels", "id",
                                [this](const httplib::Request& req, httplib::Response& res) {
            // This handler checks the token itself and does so before taking `lock`, since the
            // check needs none of the fields here.
            if (!stand_in_.request_token_valid(req)) return unauthorized(res);
            std::lock_guard hold(lock);
            Json items = Json::array();
            // Another channel id is no error: it gets an empty items list.
            if (req.get_param_value("id") == channel) {
                Json details = {{"relatedPlaylists", Json::object()}};
                // For a channel without a playlist the uploads key is absent, not an empty text.
                if (!uploads.empty()) details["relatedPlaylists"]["uploads"] = uploads;
                items.push_back({{"kind", "youtube#channel"}, {"id", channel}, {"contentDetails", details}});
            }
            res.set_content(Json{{"kind", "youtube#channelListResponse"}, {"items", items}}.dump(), "application/json");
        });
        stand_in.add_api("GET", "/youtube/v3/playlistItems", [this](const httplib::Request& req, const std::string&) {
            std::lock_guard hold(lock);
            Json items = Json::array();
            if (req.get_param_value("playlistId") != uploads) return Json{{"items", items}};
            std::size_t size = std::stoul(req.has_param("maxResults") ? req.get_param_value("maxResults") : "5");
            // The page token is the decimal offset of the next page's first entry. With 7 videos
            // and maxResults 3, the pages start at 0, 3 and 6 with tokens "3" and "6"; on the last
            // page 6 + 3 is not below 7, so no token follows. An offset past the end gives an
            // empty page.
            std::size_t start = req.has_param("pageToken") ? std::stoul(req.get_param_value("pageToken")) : 0;
            for (std::size_t i = start; i < listed.size() && i < start + size; ++i)
                items.push_back({{"kind", "youtube#playlistItem"}, {"contentDetails", {{"videoId", listed[i]}}}});
            // totalResults counts the whole playlist, not this page, and includes ids that
            // `videos` no longer holds.
            Json answer = {{"items", items}, {"pageInfo", {{"totalResults", listed.size()}}}};
            if (start + size < listed.size()) answer["nextPageToken"] = std::to_string(start + size);
            return answer;
        });
        stand_in.add_api("GET", "/youtube/v3/videos", [this](const httplib::Request& req, const std::string&) {
            std::lock_guard hold(lock);
            Json items = Json::array();
            std::string ids = req.get_param_value("id");
            for (std::size_t start = 0; start <= ids.size();) {
                std::size_t end = ids.find(',', start);
                if (end == std::string::npos) end = ids.size();
                auto it = videos.find(ids.substr(start, end - start));
                // An unknown id leaves no trace in the answer, so a client must match items by id
                // and not by position: asking for "a,b,c" without b gives a and c.
                if (it != videos.end()) items.push_back(it->second);
                start = end + 1;
            }
            return Json{{"kind", "youtube#videoListResponse"}, {"items", items}};
        });
        // The query is not looked at: filters, dates and metrics in the request do not change the
        // rows. The body is sent with any status, so a test of a failure sets `report` as well if
        // the error body matters.
        stand_in.add_route("GET", "/v2/reports", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard hold(lock);
            res.status = report_status;
            res.set_content(report.dump(), "application/json");
        }, true);
    }

    // A video resource as the Data API gives it; counts are decimal texts there.
    static Json video(const std::string& id, const std::string& title, const std::string& views) {
        // Views come from the caller; the other values are fixed, such as a duration of PT1M5S,
        // which is 65 seconds. A test that needs others can change the returned Json.
        return {{"kind", "youtube#video"},
                {"id", id},
                {"snippet", {{"title", title}, {"publishedAt", "2026-03-01T10:00:00Z"},
                             {"thumbnails", {{"default", {{"url", "https://i.ytimg.com/vi/" + id + "/default.jpg"}}},
                                             {"medium", {{"url", "https://i.ytimg.com/vi/" + id + "/mqdefault.jpg"}}}}}}},
                {"contentDetails", {{"duration", "PT1M5S"}}},
                {"statistics", {{"viewCount", views}, {"likeCount", "3"}, {"commentCount", "1"}}}};
    }
    // Each row must be an array of seven values in the order of the headers below, as nothing here
    // checks it: ["a", 120, 45, 3, 1, 0, 2] means 120 views, 45 minutes, 3 likes, 1 comment, no
    // shares and 2 subscribers gained.
    static Json report_of(const std::vector<Json>& rows) {
        return {{"kind", "youtubeAnalytics#resultTable"},
                {"columnHeaders", {{{"name", "video"}, {"columnType", "DIMENSION"}},
                                   {{"name", "views"}, {"columnType", "METRIC"}},
                                   {{"name", "estimatedMinutesWatched"}, {"columnType", "METRIC"}},
                                   {{"name", "likes"}, {"columnType", "METRIC"}},
                                   {{"name", "comments"}, {"columnType", "METRIC"}},
                                   {{"name", "shares"}, {"columnType", "METRIC"}},
                                   {{"name", "subscribersGained"}, {"columnType", "METRIC"}}}},
                {"rows", rows}};
    }

    // Hold this to change the fields below while requests may arrive.
    std::mutex lock;
    std::string channel = "UCchannel1";
    std::string uploads = "UUchannel1";   // empty: the channel has no uploads playlist
    std::vector<std::string> listed;      // the playlist, newest first
    std::map<std::string, Json> videos;   // by id; a listed id missing here was deleted
    int report_status = 200;
    // A report with all its headers and an empty rows list until a test sets another.
    Json report = report_of({});

private:
    static void unauthorized(httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","status":"UNAUTHENTICATED"}})",
                        "application/json");
    }
    YouTubeStandIn& stand_in_;
};

}  // namespace test_support::platforms
