// What the Graph API reads of Facebook and Instagram share, as Meta's documents describe them:
// Graph's error objects, a "fields" list checked against the fields the node has, a listing cut
// into pages by "limit" and an "after" cursor with a "next" address, lifetime insights entries,
// and objects deleted right after a listing has named them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/platforms/stand_in.hpp"

namespace test_support::platforms {

inline Json graph_error(int code, int subcode, const std::string& message) {
    Json error = {{"message", message}, {"type", code == 190 ? "OAuthException" : "GraphMethodException"},
                  {"code", code}, {"fbtrace_id", "AbCdEf"}};
    if (subcode != 0) error["error_subcode"] = subcode;
    return {{"error", error}};
}

// Graph turns a read away with status 400 and an error object.
inline void graph_refuse(httplib::Response& res, const Json& body) {
    res.status = 400;
    res.set_content(body.dump(), "application/json");
}

// Graph's answer for an object that is not there, or not there for this token.
inline Json graph_missing(const std::string& id) {
    return graph_error(100, 33,
                       "Unsupported get request. Object with ID '" + id +
                           "' does not exist, cannot be loaded due to missing permissions, or does not support "
                           "this operation.");
}

// The fields a read asks for, `defaults` when it names none. A field the node lacks is refused
// (the refusal is written and none comes back); `node` ends Graph's sentence where Graph names the
// node's type, as " on node type (Video)".
inline std::optional<std::set<std::string>> graph_fields(const httplib::Request& req, httplib::Response& res,
                                                         const std::set<std::string>& known,
                                                         std::set<std::string> defaults, const std::string& node = "") {
    if (!req.has_param("fields")) return defaults;
    std::set<std::string> fields;
    std::stringstream asked(req.get_param_value("fields"));
    for (std::string f; std::getline(asked, f, ',');) {
        if (known.count(f) == 0) {
            graph_refuse(res, graph_error(100, 0, "(#100) Tried accessing nonexisting field (" + f + ")" + node));
            return std::nullopt;
        }
        fields.insert(f);
    }
    return fields;
}

// One page of a listing: up to "limit" (25 when not given) of `items` from the "after" cursor on,
// each item's `object` with the asked fields only, and the paging with its cursors and, while more
// follow, the "next" address (`next` is that address up to its query). `listed` sees each object
// shown.
template <typename Item>
Json graph_page(const httplib::Request& req, const std::vector<Item>& items, Json Item::*object,
                const std::set<std::string>& fields, const std::string& next,
                const std::function<void(const Json&)>& listed) {
    std::size_t limit = req.has_param("limit") ? std::stoul(req.get_param_value("limit")) : 25;
    std::size_t from = req.has_param("after") ? std::stoul(req.get_param_value("after").substr(7)) : 0;
    Json data = Json::array();
    std::size_t i = from;
    for (; i < items.size() && data.size() < limit; ++i) {
        const Json& whole = items[i].*object;
        Json shown = Json::object();
        for (const auto& [k, v] : whole.items())
            if (fields.count(k) != 0) shown[k] = v;
        data.push_back(shown);
        listed(whole);
    }
    Json paging = {{"cursors", {{"before", "cursor-" + std::to_string(from)}, {"after", "cursor-" + std::to_string(i)}}}};
    if (i < items.size())
        paging["next"] = next + "?limit=" + std::to_string(limit) + "&after=cursor-" + std::to_string(i);
    return {{"data", data}, {"paging", paging}};
}

// One lifetime insights entry of the object `id`, read at its `edge` ("insights",
// "video_insights"), without its value: the platforms give that in forms of their own.
inline Json graph_lifetime_metric(const std::string& id, const std::string& edge, const std::string& name,
                                  const std::string& description) {
    return {{"name", name}, {"period", "lifetime"}, {"title", name}, {"description", description},
            {"id", id + "/" + edge + "/" + name + "/lifetime"}};
}

// Routes a node's two reads, its listing edge and its insights edge (both under the Graph API's
// version, both needing a valid token), to `state`'s `listing` and `insights`.
template <typename State>
void add_graph_reads(PlatformStandIn& platform, const std::shared_ptr<State>& state, const std::string& listing_edge,
                     const std::string& insights_edge) {
    platform.add_route("GET", R"(/v23.0/([^/]+)/)" + listing_edge,
                       [state](const httplib::Request& req, httplib::Response& res) { state->listing(req, res); }, true);
    platform.add_route("GET", R"(/v23.0/([^/]+)/)" + insights_edge,
                       [state](const httplib::Request& req, httplib::Response& res) { state->insights(req, res); }, true);
}

// Objects a test has marked to disappear right after the next listing that names them, so that
// reading their insights finds them gone. The owner holds its own lock around every call.
class GraphDeletions {
public:
    void after_listing(const std::string& id) { doomed_.insert(id); }
    void listed(const Json& object) {
        auto id = object.find("id");
        if (id != object.end() && id->is_string() && doomed_.erase(id->get<std::string>()) != 0)
            gone_.insert(id->get<std::string>());
    }
    bool gone(const std::string& id) const { return gone_.count(id) != 0; }

private:
    std::set<std::string> doomed_;
    std::set<std::string> gone_;
};

}  // namespace test_support::platforms
