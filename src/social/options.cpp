/*
 * Answers two questions asked before publishing: which choices a platform leaves open for an
 * account, and where a re-encoded copy may be written. social_options looks the account up and
 * hands it to the routine for its platform, which gets a token, queries the platform and reshapes
 * the answer into JSON with a fixed key order. social_sibling_path contacts no platform: it
 * reduces the suffix to plain characters, builds a name beside the source and asks the scope to
 * allow it.
 */
#include "social/options.hpp"

#include <algorithm>
#include <filesystem>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "social/providers/providers.hpp"
#include "social/tokens.hpp"

namespace mirvane_lib::social {

namespace {

using providers::at;

// The two JSON types keep their objects in different containers, so the value crosses over as
// text. A null stays null.
nlohmann::ordered_json copied(const nlohmann::json& value) { return nlohmann::ordered_json::parse(value.dump()); }

// Testing the type first matters because get<bool> throws on anything but a boolean. A null or the
// string "true" counts as false.
bool flag(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

Result<nlohmann::ordered_json> tiktok_options(SocialState& state, const std::string& key) {
    std::string token = TRY(authorized_request(state, key));
    nlohmann::json answer = TRY(tiktok_call(state, token, "/v2/post/publish/creator_info/query/", nlohmann::json::object()));
    const nlohmann::json& data = at(answer, "data");
    nlohmann::ordered_json out;
    out["nickname"] = copied(at(data, "creator_nickname"));
    out["username"] = copied(at(data, "creator_username"));
    out["privacyOptions"] = copied(at(data, "privacy_level_options"));
    out["maxDuration"] = copied(at(data, "max_video_post_duration_sec"));
    out["commentDisabled"] = flag(at(data, "comment_disabled"));
    out["duetDisabled"] = flag(at(data, "duet_disabled"));
    out["stitchDisabled"] = flag(at(data, "stitch_disabled"));
    return out;
}

Result<nlohmann::ordered_json> youtube_options(SocialState& state, const std::string& key) {
    std::string token = TRY(authorized_request(state, key));
    const Pairs auth = {{"authorization", "Bearer " + token}};
    auto categories = TRY(providers::get_json(state, state.net.youtube_api + "/youtube/v3/videoCategories",
                                              {{"part", "snippet"}, {"regionCode", "GB"}, {"hl", "en_GB"}}, auth));
    // Either request failing fails the whole answer, so categories are never returned without
    // playlists.
    if (!categories.ok()) return platform_error(Platform::youtube, categories.status, categories.body);
    auto playlists = TRY(providers::get_json(state, state.net.youtube_api + "/youtube/v3/playlists",
                                             {{"part", "snippet"}, {"mine", "true"}, {"maxResults", "50"}}, auth));
    if (!playlists.ok()) return platform_error(Platform::youtube, playlists.status, playlists.body);
    nlohmann::ordered_json out;
    // Both keys start as empty arrays, so an answer without an items array still gives the caller
    // lists to walk.
    out["categories"] = nlohmann::ordered_json::array();
    out["playlists"] = nlohmann::ordered_json::array();
    if (const auto& items = at(categories.body, "items"); items.is_array())
        for (const auto& item : items) {
            const auto& assignable = at(at(item, "snippet"), "assignable");
            if (!assignable.is_boolean() || !assignable.get<bool>()) continue;
            out["categories"].push_back({{"id", copied(at(item, "id"))}, {"name", copied(at(at(item, "snippet"), "title"))}});
        }
    if (const auto& items = at(playlists.body, "items"); items.is_array())
        for (const auto& item : items)
            out["playlists"].push_back({{"id", copied(at(item, "id"))}, {"name", copied(at(at(item, "snippet"), "title"))}});
    return out;
}

}  // namespace

Result<nlohmann::ordered_json> social_options(SocialState& state, const std::string& key) {
    Account account = TRY(find_account(state, key));
    switch (account.platform) {
        case Platform::tiktok: return tiktok_options(state, key);
        case Platform::youtube: return youtube_options(state, key);
        case Platform::instagram:
        case Platform::facebook:
        case Platform::x:
        case Platform::linkedin: return nlohmann::ordered_json::object();
    }
    std::abort();
}

// With the path "/v/clip.mp4", the suffix " 9:16 (TikTok) " and the extension "mp4", the loop
// drops the colon and brackets, the trims drop the outer spaces, and the result is "/v/clip (916
// TikTok).mp4".
Result<std::string> social_sibling_path(Scope& scope, const std::string& path, const std::string& suffix,
                                        const std::string& extension) {
    TRY(scope_check_write(scope, path));
    std::string cleaned;
    int kept = 0;
    // The limit of 40 counts characters, not bytes, so a two-byte letter counts once and is never
    // cut in half. U8_NEXT moves `i` forward and gives a negative `c` for broken UTF-8, which is
    // skipped.
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(suffix.size()); i < n && kept < 40;) {
        std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(suffix.data(), i, n, c);
        if (c >= 0 && (u_isalnum(c) || c == ' ' || c == '-')) {
            cleaned.append(suffix, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
            ++kept;
        }
    }
    auto space = [](char c) { return c == ' '; };
    while (!cleaned.empty() && space(cleaned.back())) cleaned.pop_back();
    cleaned.erase(cleaned.begin(), std::find_if_not(cleaned.begin(), cleaned.end(), space));
    // The extension comes without its dot: "mp4" passes, ".mp4" is refused.
    bool extension_ok = !extension.empty() && extension.size() <= 5 &&
                        std::all_of(extension.begin(), extension.end(), [](char c) {
                            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                        });
    if (cleaned.empty() || !extension_ok) return AppError::invalid("That file name isn't allowed.");
    std::filesystem::path source(path);
    // A path ending in a slash has no file name, so the copy is called "Video" in that folder.
    std::string stem = source.has_filename() ? source.stem().string() : std::string("Video");
    std::string target = (source.parent_path() / (stem + " (" + cleaned + ")." + extension)).string();
    return scope_allow_write(scope, target);
}

}  // namespace mirvane_lib::social
