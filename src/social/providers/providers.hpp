// Who a fresh token belongs to, per platform: the accounts that one connection stores, and the
// few platform request helpers that the uploads and statistics share.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/config.hpp"
#include "social/insights/thumbs.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

using ProfileList = std::vector<std::pair<Account, Credential>>;

Result<ProfileList> fetch_social_profile(SocialState& state, const PlatformTokenAnswer& tokens, Platform platform);

// Shared by the platform readers below.
namespace providers {

// A GET with the query pairs, a 30 s limit and the given headers, sent with retries; the body as
// JSON (null when not JSON) with the final status.
struct JsonReply {
    long status = 0;
    nlohmann::json body;
    bool ok() const { return status >= 200 && status <= 299; }
};
Result<JsonReply> get_json(SocialState& state, const std::string& url, const Pairs& query, const Pairs& headers);

// An account of this connection: key, name cut to 100 characters, the picture kept locally.
Account make_account(SocialState& state, Platform platform, std::string remote_id, const std::string& name,
                     std::optional<std::string> handle, const nlohmann::json& picture, AccountKind kind,
                     std::int64_t now);

const nlohmann::json& at(const nlohmann::json& value, const char* name);  // null when missing
std::optional<std::string> text(const nlohmann::json& value);

Result<ProfileList> youtube(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now);
Result<ProfileList> tiktok(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now);
Result<ProfileList> instagram(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now);
Result<ProfileList> facebook(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now);
Result<ProfileList> x(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now);
Result<ProfileList> linkedin(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now);

}  // namespace providers

// The request step of Instagram's token renewal (grant ig_refresh_token, 30 s).
RequestStep refresh_instagram_token(const SocialNet& net, const std::string& access_token);
// A TikTok API call with a JSON body, decoded, TikTok's own errors turned into sentences. An
// upload's call passes its job's control, so that a pause or cancel ends it.
Result<nlohmann::json> tiktok_call(SocialState& state, const std::string& token, const std::string& path,
                                   const nlohmann::json& body, const ControlChannel* control = nullptr);
std::optional<AppError> map_tiktok_error(const nlohmann::json& answer, long status);
// The headers of LinkedIn's versioned API.
Pairs linkedin_headers(const std::string& access_token);

}  // namespace mirvane_lib::social
