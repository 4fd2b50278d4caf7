// LinkedIn's video upload (initializeUpload, the part uploads with their ETags, finalizeUpload,
// the video's status) and the post, added to the LinkedIn stand-in. It refuses what LinkedIn
// refuses: requests without the version headers, parts of the wrong size or to an address it did
// not give, a finalize whose ETags are missing, stale or out of order, a post of a video that is
// not available. It keeps the assembled file so a test can compare it with the source. Like
// LinkedIn, it makes a second post from a repeated request, and it may lose a post's answer after
// making the post; the author's post list is where a client finds out what LinkedIn holds.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/platforms/platforms.hpp"
#include "support/platforms/upload_routes.hpp"

namespace test_support::platforms {

// Plays LinkedIn's side of a video upload and keeps what it received for the test to inspect. A
// video starts in initialize, which cuts the size into parts and hands out an address for each;
// part stores bytes and gives out ETags; finalize checks those ETags and joins the bytes; after
// that status reports progress and post accepts the video. author_posts lists what post has made.
// The handlers share the maps and the counter under lock_, while the test's hooks run with the
// lock released. Seeded faults come in at two points, before a handler does anything and after it
// has stored its result.
class LinkedInUploadStandIn : public UploadRoutes {
public:
    // The host its upload addresses name; the test seam sends it to this stand-in.
    static constexpr const char* kUploadHost = "www.linkedin.com";

    // One video from initialize to finalize. `parts` is fixed at initialize; the three maps fill
    // up as parts arrive and use the same zero-based index.
    struct Video {
        std::string owner;
        std::uint64_t size = 0;
        std::string upload_token;
        // Both ends are inclusive, so a part holds last - first + 1 bytes.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;  // first, last
        std::map<std::size_t, std::string> received;                 // part -> bytes
        std::map<std::size_t, std::string> etags;                    // part -> the latest ETag
        std::map<std::size_t, int> puts;                             // how often each part came
        // Affects the part route alone; status and finalize do not look at it.
        bool addresses_expired = false;
        // Set once and never reset. It closes the part addresses and opens the status route and
        // posting.
        bool finalized = false;
        // Counts the status reads that found the finalized video, and so picks the step of
        // `processing`.
        int status_queries = 0;
        // Empty until finalize succeeds.
        std::string assembled;
    };
    // The body is kept as the client sent it, so a test can look at members the listing does not
    // repeat.
    struct Post {
        std::string urn;
        Json body;
    };

    // The handlers capture `this`, so the object must stay where it is while li is serving.
    LinkedInUploadStandIn() : UploadRoutes(error_body) {
        li.add_route("POST", "/rest/videos",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         // Both calls POST to the same path and differ only in the "action"
                         // parameter of the query.
                         std::string action = req.get_param_value("action");
                         if (action == "initializeUpload") return initialize(req, res);
                         if (action == "finalizeUpload") return finalize(req, res);
                         refuse(res, 400, "Unknown action.");
                     },
                     true);
        // Matches the path of the addresses initialize hands out: the last piece of the video's
        // URN, then the part's index.
        li.add_route("PUT", R"(/dms-uploads/([^/]+)/part/(\d+))",
                     [this](const httplib::Request& req, httplib::Response& res) { part(req, res); }, true);
        li.add_route("GET", R"(/rest/videos/(.+))",
                     [this](const httplib::Request& req, httplib::Response& res) { status(req, res); }, true);
        li.add_route("POST", "/rest/posts",
                     [this](const httplib::Request& req, httplib::Response& res) { post(req, res); }, true);
        li.add_route("GET", "/rest/posts",
                     [this](const httplib::Request& req, httplib::Response& res) { author_posts(req, res); }, true);
    }
    // Stops the server first. li is declared before the maps and the mutex and so is destroyed
    // after them; left running, it could call handlers that use members already gone.
    ~LinkedInUploadStandIn() { li.stop(); }

    LinkedInStandIn li;

    // Settings a test may change before the upload starts.
    std::uint64_t part_size = 4 * 1024 * 1024;
    // The last entry repeats once the list is used up: with the default, the first query says
    // PROCESSING and later ones AVAILABLE.
    std::vector<std::string> processing = {"PROCESSING", "AVAILABLE"};  // one per status query
    std::string failure_reason;  // sent with PROCESSING_FAILED when not empty
    // Called after a part is stored, before its answer.
    std::function<void(std::size_t part)> after_part;
    // Rewrites an initialize answer before it is sent (odd instructions, foreign addresses).
    std::function<void(Json& answer)> rewrite_initialize;
    // Called after a post is made, before its answer goes out.
    std::function<void()> after_post;
    // The next this many post requests make their post and lose the answer.
    std::atomic<int> lose_post_answers = 0;
    // The post list is refused (as to an app without the permission to read posts) while set.
    std::atomic<bool> post_list_refused = false;

    // Gives a copy taken under the lock, in the order the posts were made, so the oldest is first,
    // unlike in author_posts.
    std::vector<Post> posts() const {
        std::lock_guard hold(lock_);
        return posts_;
    }
    std::map<std::string, Video> videos() const {
        std::lock_guard hold(lock_);
        return videos_;
    }
    // The video initialized most recently, finalized or not; empty before the first.
    std::string last_video() const {
        std::lock_guard hold(lock_);
        return last_video_;
    }
    // The upload addresses of every video handed out so far stop working (LinkedIn answers 404).
    void expire_addresses() {
        std::lock_guard hold(lock_);
        // Marks the videos that exist now; one initialized later starts with working addresses.
        for (auto& [urn, v] : videos_) v.addresses_expired = true;
    }

private:
    // The text after the last colon: "urn:li:video:C5505AQ1" gives "C5505AQ1". The part route puts
    // the prefix back in front of it.
    static std::string id_of(const std::string& urn) { return urn.substr(urn.rfind(':') + 1); }

    static Json error_body(int status, const std::string& message) { return Json{{"message", message}, {"status", status}}; }
    // Both headers must match. On false the refusal is already written and the handler has to
    // return.
    bool versioned(const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("LinkedIn-Version") == "202509" &&
            req.get_header_value("X-Restli-Protocol-Version") == "2.0.0")
            return true;
        refuse(res, 426, "A version header is missing.");
        return false;
    }
    void initialize(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        // On true the handler ends before anything is stored, so a repeated request finds the
        // state unchanged. Otherwise `fault` is carried along to the point where the answer goes
        // out.
        if (fault_before(res, fault)) return;
        if (!versioned(req, res)) return;
        // With exceptions off, text that is not JSON gives a value that is no object, so it ends
        // in the 422 below instead of throwing out of the handler.
        Json body = Json::parse(req.body, nullptr, false);
        const Json& r = body.is_object() ? body.value("initializeUploadRequest", Json()) : Json();
        // The object test has to come first, because value() throws on anything else. The size
        // must be a whole number without a sign or quotes, and both flags must be present and
        // false: a missing one reads as null, which is not equal to false.
        if (!r.is_object() || !r.value("owner", Json()).is_string() || !r.value("fileSizeBytes", Json()).is_number_unsigned() ||
            r.value("uploadCaptions", Json()) != false || r.value("uploadThumbnail", Json()) != false)
            return refuse(res, 422, "initializeUploadRequest is not valid.");
        Video v{.owner = r["owner"], .size = r["fileSizeBytes"]};
        if (v.size == 0) return refuse(res, 422, "fileSizeBytes must be positive.");
        // Cuts the file into inclusive ranges, the last one shorter where needed. With 10 MiB and
        // parts of 4 MiB they are 0-4194303, 4194304-8388607 and 8388608-10485759. The size is
        // above zero here, so there is at least one part.
        for (std::uint64_t first = 0; first < v.size; first += part_size)
            v.parts.emplace_back(first, std::min(first + part_size, v.size) - 1);
        std::string urn;
        Json instructions = Json::array();
        {
            // Number, token and stored video belong to one locked step, so two uploads starting
            // together cannot get the same URN.
            std::lock_guard hold(lock_);
            urn = "urn:li:video:C5505AQ" + std::to_string(++counter_);
            v.upload_token = v.parts.size() > 1 ? "token-" + std::to_string(counter_) : "";
            for (std::size_t i = 0; i < v.parts.size(); ++i)
                instructions.push_back({{"uploadUrl", std::string("https://") + kUploadHost + "/dms-uploads/" +
                                                          id_of(urn) + "/part/" + std::to_string(i) + "?ca=vector_feedshare"},
                                        {"firstByte", v.parts[i].first},
                                        {"lastByte", v.parts[i].second}});
            videos_[urn] = v;
            last_video_ = urn;
        }
        Json answer = {{"value",
                        {{"uploadUrlsExpireAt", 1'900'000'000'000LL}, {"video", urn},
                         {"uploadInstructions", instructions}, {"uploadToken", v.upload_token}}}};
        // Runs after the video is stored and outside the lock. It changes what the client is told,
        // while part and finalize go on checking against the real ranges and token.
        if (rewrite_initialize) rewrite_initialize(answer);
        // Qualified because the local `answer` hides the inherited function of that name; status
        // does the same.
        UploadRoutes::answer(res, fault, answer);
    }

    // Takes the bytes of one part. Unlike the other handlers it does not ask for the version
    // headers.
    void part(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        std::string urn = "urn:li:video:" + std::string(req.matches[1]);
        std::size_t index = std::stoul(req.matches[2]);
        std::string etag;
        {
            std::lock_guard hold(lock_);
            auto it = videos_.find(urn);
            // Unknown, expired and finalized videos get the same 404, so no part can change once
            // the file has been assembled.
            if (it == videos_.end() || it->second.addresses_expired || it->second.finalized)
                return refuse(res, 404, "The upload address is not valid.");
            Video& v = it->second;
            std::string problem;
            if (index >= v.parts.size()) problem = "No such part.";
            else if (req.body.size() != v.parts[index].second - v.parts[index].first + 1) problem = "The part has the wrong size.";
            else if (req.get_header_value("Content-Type") != "application/octet-stream") problem = "Parts are octet streams.";
            if (!problem.empty()) return refuse(res, 400, problem);
            // A part sent again replaces its bytes and gets a new ETag, because the counter has
            // moved on. The ETag from the earlier upload then no longer passes finalize.
            v.received[index] = req.body;
            ++v.puts[index];
            etag = "\"/etag/" + id_of(urn) + "/" + std::to_string(index) + "/" + std::to_string(++counter_) + "\"";
            v.etags[index] = etag;
        }
        // Called without the lock, so the hook may use videos() or expire_addresses(), which take
        // it themselves.
        if (after_part) after_part(index);
        // The part is stored by now, yet the client never sees its ETag; it has to send the part
        // again to get one.
        if (lose_answer(res, fault)) return;
        res.status = 200;
        res.set_header("ETag", etag);
    }

    void finalize(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        if (!versioned(req, res)) return;
        Json body = Json::parse(req.body, nullptr, false);
        const Json& r = body.is_object() ? body.value("finalizeUploadRequest", Json()) : Json();
        if (!r.is_object() || !r.value("video", Json()).is_string() || !r.value("uploadToken", Json()).is_string() ||
            !r.value("uploadedPartIds", Json()).is_array())
            return refuse(res, 422, "finalizeUploadRequest is not valid.");
        {
            std::lock_guard hold(lock_);
            auto it = videos_.find(r["video"].get<std::string>());
            if (it == videos_.end()) return refuse(res, 404, "No such video.");
            Video& v = it->second;
            // A repeated finalize skips the checks and gets the same 200, so a client whose first
            // answer was lost can simply ask again. It also keeps the bytes from being appended
            // twice.
            if (!v.finalized) {
                std::string problem;
                if (r["uploadToken"] != v.upload_token) problem = "The upload token is wrong.";
                else if (r["uploadedPartIds"].size() != v.parts.size()) problem = "Parts are missing.";
                // Compares position by position, so the right ETags in the wrong order fail too.
                // The loop ends at the first mismatch.
                for (std::size_t i = 0; problem.empty() && i < v.parts.size(); ++i)
                    if (r["uploadedPartIds"][i] != Json(v.etags[i])) problem = "A part's ETag does not match.";
                if (!problem.empty()) return refuse(res, 400, problem);
                v.finalized = true;
                // The map is sorted by part index, so the bytes join in file order even when the
                // parts arrived in another.
                for (const auto& [i, bytes] : v.received) v.assembled += bytes;
            }
        }
        if (lose_answer(res, fault)) return;
        res.status = 200;
        res.set_content("{}", "application/json");
    }

    void status(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        if (!versioned(req, res)) return;
        // The URN comes form-encoded; the server may or may not have decoded the path already.
        std::string urn = httplib::detail::decode_url(req.matches[1], true);
        Json answer;
        {
            std::lock_guard hold(lock_);
            auto it = videos_.find(urn);
            // A video that is not finalized yet looks the same to the client as one that does not
            // exist.
            if (it == videos_.end() || !it->second.finalized) return refuse(res, 404, "No such video.");
            Video& v = it->second;
            // The counter goes up with each query, but the step stops at the last entry. With two
            // entries, queries 1, 2 and 3 use steps 0, 1 and 1. An empty list gives step 0, which
            // is not used, and the answer then has no "status".
            std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(v.status_queries++),
                                                     processing.empty() ? 0 : processing.size() - 1);
            answer = {{"id", urn}, {"owner", v.owner}};
            if (!processing.empty()) answer["status"] = processing[step];
            if (!failure_reason.empty() && answer.value("status", "") == "PROCESSING_FAILED")
                answer["processingFailureReason"] = failure_reason;
        }
        UploadRoutes::answer(res, fault, answer);
    }

    void post(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        if (!versioned(req, res)) return;
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return refuse(res, 422, "The post is not JSON.");
        // Compared as a whole below, so a missing, different or additional member is refused.
        Json distribution = {{"feedDistribution", "MAIN_FEED"}, {"targetEntities", Json::array()},
                             {"thirdPartyDistributionChannels", Json::array()}};
        std::string problem;
        // The first failing check sets the message, and the later steps run only while `problem`
        // is still empty.
        if (!body.value("author", Json()).is_string()) problem = "author is missing.";
        else if (!body.value("commentary", Json()).is_string()) problem = "commentary is missing.";
        else if (body.value("visibility", "") != "PUBLIC" && body.value("visibility", "") != "CONNECTIONS")
            problem = "visibility is not valid.";
        else if (body.value("distribution", Json()) != distribution) problem = "distribution is not valid.";
        else if (body.value("lifecycleState", "") != "PUBLISHED") problem = "lifecycleState is not valid.";
        else if (body.value("isReshareDisabledByAuthor", Json()) != false) problem = "isReshareDisabledByAuthor is missing.";
        std::string video;
        if (problem.empty()) {
            const Json& media = body.value("content", Json::object()).value("media", Json());
            if (!media.is_object() || !media.value("id", Json()).is_string()) problem = "content.media.id is missing.";
            else video = media["id"];
        }
        Post p{.body = body};
        {
            // The video check and the new post share one lock, so the post rests on the state that
            // was just checked. The video must be known, finalized and owned by the post's author.
            std::lock_guard hold(lock_);
            auto it = videos_.find(video);
            if (problem.empty() && (it == videos_.end() || !it->second.finalized)) problem = "The video is not available.";
            else if (problem.empty() && it->second.owner != body["author"]) problem = "The author does not own the video.";
            if (problem.empty()) {
                // The counter also numbers videos and ETags, so URNs rise but need not follow on:
                // after one video and one part, the first post ends in 3.
                p.urn = "urn:li:share:" + std::to_string(7'000'000'000'000'000'000ULL + ++counter_);
                posts_.push_back(p);
            }
        }
        if (!problem.empty()) return refuse(res, 422, problem);
        // Runs unlocked with the post already listed, so the hook can find it through posts().
        if (after_post) after_post();
        int lose = lose_post_answers.load();
        // Takes one unit without ever going below zero. A failed exchange reloads `lose`, so if
        // two requests compete for the last unit, one moves it from 1 to 0 and the other sees 0
        // and leaves the loop. `lose` is still above zero afterwards only in a request that took a
        // unit.
        while (lose > 0 && !lose_post_answers.compare_exchange_weak(lose, lose - 1)) {
        }
        // The post stays in posts_, so the client can find it through author_posts; sending the
        // request again would make another.
        if (lose > 0) return SeededFaults::drop(res);
        if (lose_answer(res, fault)) return;
        res.status = 201;
        // The URN is given in this header alone; the answer has no body.
        res.set_header("x-restli-id", p.urn);
    }

    // The author's latest posts, newest first, each as LinkedIn lists it: its URN, author,
    // commentary and content.
    void author_posts(const httplib::Request& req, httplib::Response& res) {
        SeededFault fault;
        if (fault_before(res, fault)) return;
        if (!versioned(req, res)) return;
        if (req.get_param_value("q") != "author" || !req.has_param("author")) return refuse(res, 400, "q=author needs an author.");
        if (post_list_refused) return refuse(res, 403, "Not enough permissions to access: partnerApiPostsExternal.FINDER-author");
        std::string author = req.get_param_value("author");
        std::size_t most = req.has_param("count") ? std::stoul(req.get_param_value("count")) : 10;
        Json elements = Json::array();
        {
            std::lock_guard hold(lock_);
            // Walks backwards for newest first. Posts of other authors are skipped before they
            // count, so they do not use up the limit.
            for (auto it = posts_.rbegin(); it != posts_.rend() && elements.size() < most; ++it) {
                if (it->body.value("author", "") != author) continue;
                elements.push_back({{"id", it->urn}, {"author", author}, {"commentary", it->body.value("commentary", "")},
                                    {"content", it->body.value("content", Json::object())}, {"lifecycleState", "PUBLISHED"}});
            }
        }
        answer(res, fault, {{"elements", elements}, {"paging", {{"start", 0}, {"count", most}}}});
    }

    // Guards the four members below. It is not recursive, so it must be released before a hook is
    // called.
    mutable std::mutex lock_;
    std::map<std::string, Video> videos_;
    std::vector<Post> posts_;
    std::string last_video_;
    // Raised before each use, so the first number is 1 and no number is given out twice.
    std::uint64_t counter_ = 0;
};

}  // namespace test_support::platforms
