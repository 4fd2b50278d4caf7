// LinkedIn's versioned REST reads of posts and their numbers as its documents describe them, each
// refused without the "linkedin-version" and Rest.li 2.0 headers: GET /rest/posts?author=&q=author
// with "count" and "start" (paging links and a total beside "elements"); GET
// /rest/organizationalEntityShareStatistics?q=organizationalEntity with the posts named in
// shares=List(...) and ugcPosts=List(...); and GET /rest/socialActions/{post urn}, which answers
// the likes and comments summaries of one post, 404 for a deleted one.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/platforms/stand_in.hpp"

namespace test_support::platforms {

// Answers a client's LinkedIn reads from data a test has put in beforehand. The test fills one
// shared State through the setters, and the three GET routes registered in the constructor read
// it. A request passes through one wrapper that takes the lock, notes the request target, checks
// the version headers and then runs the read for its path. Setters and reads use the same mutex,
// so a test may change the data between two requests of a running client, and afterwards look at
// targets() to see what was asked.
class LinkedInPosts {
public:
    static constexpr const char* kOrganisation = "urn:li:organization:2414183";

    // The handlers hold their own shared_ptr to the state, so it stays alive as long as the
    // platform keeps the routes, even after this object is gone.
    explicit LinkedInPosts(PlatformStandIn& platform) : state_(std::make_shared<State>()) {
        // Wraps a State read, given as a member pointer, in the steps common to the three routes.
        // A new read added through it gets the lock, the noted target and the header check without
        // further code.
        auto route = [&](const std::string& pattern, void (State::*read)(const httplib::Request&, httplib::Response&)) {
            platform.add_route("GET", pattern,
                               [state = state_, read](const httplib::Request& req, httplib::Response& res) {
                                   // Held until the read has written its answer. The mutex is not
                                   // recursive, so a read must not lock it again or call one of
                                   // the public setters.
                                   std::lock_guard hold(state->lock);
                                   // Noted before the header check, so targets() also lists
                                   // requests that versioned() turns away.
                                   state->targets.push_back(req.target);
                                   if (!state->versioned(req, res)) return;
                                   ((*state).*read)(req, res);
                               },
                               true);
        };
        route("/rest/posts", &State::read_posts);
        route("/rest/organizationalEntityShareStatistics", &State::read_statistics);
        route(R"(/rest/socialActions/(.+))", &State::read_social_actions);
    }

    // The organisation's posts, newest first, each as LinkedIn would answer it.
    void set_posts(std::vector<Json> posts) {
        std::lock_guard hold(state_->lock);
        // Replaces the whole list; reads page through it in the order given and never sort it, so
        // the caller has to supply newest first.
        state_->posts = std::move(posts);
    }
    // The organisation's lifetime statistics of a post (the "totalShareStatistics" object).
    void set_statistics(const std::string& urn, Json totals) {
        std::lock_guard hold(state_->lock);
        // The key is the decoded URN, since the statistics read looks it up after decoding the
        // List() items. A second call for the same URN replaces the first totals.
        state_->statistics[urn] = std::move(totals);
    }
    // The likes and comments of a post, as {likesSummary, commentsSummary}.
    void set_social_actions(const std::string& urn, Json summary) {
        std::lock_guard hold(state_->lock);
        state_->actions[urn] = std::move(summary);
    }
    // The member may not read this post's social actions (403).
    void forbid(const std::string& urn) {
        std::lock_guard hold(state_->lock);
        state_->forbidden.insert(urn);
    }
    // The statistics read is refused with this status and body.
    void refuse_statistics(int status, Json body) {
        std::lock_guard hold(state_->lock);
        // Stays in force for later statistics reads too; another call replaces it, and nothing
        // here clears it.
        state_->statistics_refusal = std::make_pair(status, std::move(body));
    }
    // The request targets as sent (path and query, still encoded), oldest first.
    std::vector<std::string> targets() const {
        std::lock_guard hold(state_->lock);
        return state_->targets;
    }

    // Creation lies 5000 ms before publication, so a client that takes createdAt for publishedAt
    // shows up: published at 1000000, the post says it was created at 995000.
    static Json video_post(const std::string& id, const std::string& video, std::int64_t published_ms) {
        return {{"id", id},
                {"author", kOrganisation},
                {"commentary", "Commentary of " + id},
                {"visibility", "PUBLIC"},
                {"lifecycleState", "PUBLISHED"},
                {"distribution", {{"feedDistribution", "MAIN_FEED"}}},
                {"content", {{"media", {{"id", video}, {"title", "Title of " + id}}}}},
                {"createdAt", published_ms - 5000},
                {"publishedAt", published_ms},
                {"lastModifiedAt", published_ms}};
    }
    // Has no "content", "distribution" or "lastModifiedAt" at all, so a reader meets a post
    // without media and has to cope with the absent members.
    static Json text_post(const std::string& id, std::int64_t published_ms) {
        return {{"id", id},           {"author", kOrganisation},         {"commentary", "Words of " + id},
                {"visibility", "PUBLIC"}, {"lifecycleState", "PUBLISHED"}, {"createdAt", published_ms},
                {"publishedAt", published_ms}};
    }

private:
    // Everything the setters write and the reads use. The reads and their helpers expect the lock
    // to be held already and take none themselves.
    struct State {
        mutable std::mutex lock;
        std::vector<Json> posts;
        std::map<std::string, Json> statistics;
        std::map<std::string, Json> actions;
        std::set<std::string> forbidden;
        // While empty, the statistics read answers from the map; once set, its status and body are
        // sent instead.
        std::optional<std::pair<int, Json>> statistics_refusal;
        std::vector<std::string> targets;

        static void answer(httplib::Response& res, int status, const std::string& code, const std::string& message) {
            res.status = status;
            res.set_content(Json{{"status", status}, {"code", code}, {"message", message}}.dump(), "application/json");
        }

        // Writes the refusal itself and returns false, so the caller must stop there. The first
        // failing check decides: a missing or empty version gives 400, another version than 202509
        // gives 426, and a wrong protocol version gives 400 again.
        bool versioned(const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("LinkedIn-Version").empty()) {
                answer(res, 400, "VERSION_MISSING", "A version must be present in the LinkedIn-Version header.");
                return false;
            }
            if (req.get_header_value("LinkedIn-Version") != "202509") {
                answer(res, 426, "NONEXISTENT_VERSION", "Requested version " + req.get_header_value("LinkedIn-Version") + " is not active");
                return false;
            }
            if (req.get_header_value("X-Restli-Protocol-Version") != "2.0.0") {
                answer(res, 400, "ILLEGAL_ARGUMENT", "Rest.li protocol version 2.0.0 is required");
                return false;
            }
            return true;
        }

        // Makes an absent parameter and an empty one look alike, which is why "count=" falls back
        // to the default just as no count does.
        static std::string param(const httplib::Request& req, const char* name) {
            return req.has_param(name) ? req.get_param_value(name) : std::string();
        }

        // Sends the posts from `start` on, `count` at most; a start past the end gives an empty
        // "elements" and still the true total.
        void posts_page(const httplib::Request& req, httplib::Response& res, std::size_t start, std::size_t count) {
            Json elements = Json::array();
            for (std::size_t i = start; i < posts.size() && elements.size() < count; ++i) elements.push_back(posts[i]);
            Json paging = {{"start", start}, {"count", count}, {"total", posts.size()}, {"links", Json::array()}};
            // The next link appears only while posts remain after this page. With 5 posts and
            // count 2, start 0 links to start 2 and start 2 links to start 4; at start 4 the sum
            // is 6, so the links stay empty and the client stops. The author was decoded when the
            // query was parsed and has to be encoded again for the address.
            if (start + count < posts.size())
                paging["links"].push_back({{"type", "application/json"}, {"rel", "next"},
                                           {"href", "/rest/posts?author=" + httplib::detail::encode_query_param(param(req, "author")) +
                                                        "&count=" + std::to_string(count) + "&q=author&start=" +
                                                        std::to_string(start + count)}});
            res.set_content(Json{{"paging", paging}, {"elements", elements}}.dump(), "application/json");
        }

        void read_posts(const httplib::Request& req, httplib::Response& res) {
            if (param(req, "q") != "author") return answer(res, 400, "ILLEGAL_ARGUMENT", "Invalid finder: q");
            if (param(req, "author") != kOrganisation)
                return answer(res, 403, "ACCESS_DENIED", "Not enough permissions to access: partnerApiPostsExternal.FINDER-author");
            // Without a count a page holds 10 posts; more than 100 is refused rather than cut down
            // to 100.
            std::size_t count = param(req, "count").empty() ? 10 : std::stoul(param(req, "count"));
            if (count > 100) return answer(res, 400, "ILLEGAL_ARGUMENT", "count must be at most 100");
            std::size_t start = param(req, "start").empty() ? 0 : std::stoul(param(req, "start"));
            posts_page(req, res, start, count);
        }

        // "List(a,b)" with each item still encoded inside it.
        static std::optional<std::vector<std::string>> list_of(const std::string& text) {
            // The prefix test comes first, so back() is never called on an empty text. A text that
            // passes has at least the 6 characters of "List()", which keeps the size - 6 below
            // from wrapping round.
            if (text.rfind("List(", 0) != 0 || text.back() != ')') return std::nullopt;
            std::vector<std::string> out;
            std::string inner = text.substr(5, text.size() - 6);
            std::size_t at = 0;
            // Splits at the commas first and decodes each piece afterwards, so an encoded comma
            // (%2C) inside an item does not split it. For "List(a,b)" the inner text is "a,b": the
            // pieces are "a" at 0 and "b" at 2, then `at` becomes 4, past the size of 3, and the
            // loop ends. The <= lets an empty last item through as well.
            while (at <= inner.size()) {
                std::size_t comma = inner.find(',', at);
                if (comma == std::string::npos) comma = inner.size();
                out.push_back(httplib::detail::decode_url(inner.substr(at, comma - at), true));
                at = comma + 1;
            }
            return out;
        }

        void read_statistics(const httplib::Request& req, httplib::Response& res) {
            // Comes before the checks of the query, so a set refusal answers even a request whose
            // finder or organisation is wrong.
            if (statistics_refusal) {
                res.status = statistics_refusal->first;
                res.set_content(statistics_refusal->second.dump(), "application/json");
                return;
            }
            if (param(req, "q") != "organizationalEntity") return answer(res, 400, "ILLEGAL_ARGUMENT", "Invalid finder: q");
            if (param(req, "organizationalEntity") != kOrganisation)
                return answer(res, 403, "ACCESS_DENIED", "Not enough permissions to access: organizationalEntityShareStatistics.FINDER-organizationalEntity");
            // The query's List() values are read from the raw target: a parser of plain pairs
            // would already have decoded what must stay encoded inside them.
            Json elements = Json::array();
            // Goes through the two lists separately because the answer names a post under "share"
            // or "ugcPost" according to the list it was asked in. Entries for shares therefore
            // come before those for ugcPosts, whatever their order in the query.
            for (const char* kind : {"shares", "ugcPosts"}) {
                std::string raw;
                auto q = req.target.find('?');
                std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
                std::size_t at = 0;
                while (at < query.size()) {
                    std::size_t amp = query.find('&', at);
                    if (amp == std::string::npos) amp = query.size();
                    std::string pair = query.substr(at, amp - at);
                    // Matching the name together with its "=" keeps a longer parameter name from
                    // being taken for this one. If the parameter is repeated, the last one counts.
                    if (pair.rfind(std::string(kind) + "=", 0) == 0) raw = pair.substr(std::string(kind).size() + 1);
                    at = amp + 1;
                }
                if (raw.empty()) continue;
                auto urns = list_of(raw);
                if (!urns) return answer(res, 400, "ILLEGAL_ARGUMENT", std::string("Malformed ") + kind);
                for (const std::string& urn : *urns) {
                    auto it = statistics.find(urn);
                    // A post without statistics is left out and the answer is still 200, so a
                    // client has to match entries by URN and not by position.
                    if (it == statistics.end()) continue;
                    elements.push_back({{"organizationalEntity", kOrganisation},
                                        {std::string(kind) == "shares" ? "share" : "ugcPost", urn},
                                        {"totalShareStatistics", it->second}});
                }
            }
            res.set_content(Json{{"paging", {{"start", 0}, {"count", 10}, {"links", Json::array()}}},
                                 {"elements", elements}}
                                .dump(),
                            "application/json");
        }

        void read_social_actions(const httplib::Request& req, httplib::Response& res) {
            const std::string urn = req.matches[1];
            // Checked before the lookup, so a forbidden post gives 403 whether or not it has a
            // summary.
            if (forbidden.count(urn) != 0)
                return answer(res, 403, "ACCESS_DENIED", "Not enough permissions to access: socialActions.GET.20250901");
            auto it = actions.find(urn);
            if (it == actions.end()) return answer(res, 404, "NOT_FOUND", "Not Found");
            Json body = it->second;
            // Added to a copy; the stored summary stays as the test set it.
            body["target"] = urn;
            res.set_content(body.dump(), "application/json");
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace test_support::platforms
