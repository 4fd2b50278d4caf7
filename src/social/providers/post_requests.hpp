// The requests and answer readers of the TikTok, Instagram, Facebook and LinkedIn posts fetchers,
// apart from the fetches themselves, so each can be checked on its own. Every request step builds
// one complete attempt (30 s) for send_with_retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "social/insights/cache.hpp"
#include "social/request.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

// A JSON integer within the signed 64-bit range (times written as numbers); none otherwise.
std::optional<std::int64_t> read_signed(const nlohmann::json& value);
// The decoded body of an answer with a 2xx status; otherwise what the refusal means (platform_error
// of the answer, or the error of getting none).
Result<nlohmann::json> json_answer(Platform platform, Result<PlatformAnswer> sent);

RequestStep tiktok_video_list_request(const SocialNet& net, const std::string& token);
// None when the video has no usable id.
std::optional<FetchedPost> parse_tiktok_video(const nlohmann::json& video);

RequestStep instagram_media_request(const SocialNet& net, const Account& account, const std::string& token);
RequestStep instagram_insights_request(const SocialNet& net, const std::string& media_id, const std::string& token);
// Entries of the answer override the numbers already there (the media's own counts).
void parse_instagram_insights(const nlohmann::json& answer, PostNumbers& numbers);
FetchedPost parse_instagram_media(const nlohmann::json& media, const PostNumbers& numbers);

RequestStep facebook_videos_request(const SocialNet& net, const std::string& page_id, const std::string& token);
RequestStep facebook_video_insights_request(const SocialNet& net, const std::string& video_id,
                                            const std::string& token);
PostNumbers parse_video_insights(const nlohmann::json& answer);
FetchedPost parse_facebook_video(const nlohmann::json& video, const PostNumbers& numbers);

// application/x-www-form-urlencoded bytes of one text: letters, digits and "*-._" kept, a space as
// "+", every other byte as %XX (so a URN's colons become %3A).
std::string form_encode_text(std::string_view text);
RequestStep linkedin_author_posts_request(const SocialNet& net, const Account& account, const std::string& token);
// `query` is sent as it is: its List() parts are encoded already.
RequestStep linkedin_share_statistics_request(const SocialNet& net, const std::string& query, const std::string& token);
RequestStep linkedin_social_actions_request(const SocialNet& net, const std::string& urn, const std::string& token);
// None when the post is neither a video post nor among `known_ids`, or has no text id.
std::optional<FetchedPost> parse_linkedin_post(const nlohmann::json& post, const std::vector<std::string>& known_ids);
PostNumbers parse_share_statistics(const nlohmann::json& totals);

}  // namespace mirvane_lib::social
