// TikTok: the one account of the token, and TikTok's own API calls and error sentences.
#include "social/providers/providers.hpp"

namespace mirvane_lib::social {

// Returns nothing on success. Otherwise the first match wins: an invalid token, a known code,
// TikTok's own message, then the general error for the status.
std::optional<AppError> map_tiktok_error(const nlohmann::json& answer, long status) {
    const nlohmann::json& code_value = providers::at(providers::at(answer, "error"), "code");
    // A missing or non-text code counts as "ok", so a 2xx answer without an error object passes,
    // while a 500 without one still fails on its status.
    std::string code = code_value.is_string() ? code_value.get<std::string>() : "ok";
    // Both conditions are needed, because an answer with status 200 can still carry a code such as
    // "rate_limit_exceeded".
    if (status >= 200 && status <= 299 && code == "ok") return std::nullopt;
    // Tested before the table and the message, so a token problem leads to reconnecting rather
    // than to a plain sentence.
    if (is_token_invalid(status, answer)) return AppError::reconnect("TikTok");
    static const std::pair<std::string_view, std::string_view> known[] = {
        {"spam_risk_too_many_posts", "TikTok says this account has posted too much today. Try again tomorrow."},
        {"spam_risk_user_banned_from_posting", "TikTok isn't letting this account post right now."},
        {"unaudited_client_can_only_post_to_private_accounts",
         "Until TikTok approves Mirvane, it can only post to private accounts. Make the account private in TikTok, or "
         "send it as a draft."},
        {"rate_limit_exceeded", "TikTok asked Mirvane to slow down. Try again in a few minutes."},
        {"privacy_level_option_mismatch", "That privacy choice isn't open to this account. Choose another."},
        {"reached_active_user_cap", "Mirvane has reached TikTok's daily limit for apps under review. Try again tomorrow."},
    };
    // Codes are compared whole and case-sensitively; one that is not listed falls through to the
    // message below.
    for (const auto& [name, sentence] : known)
        if (code == name) return AppError::platform(std::string(sentence));
    if (auto message = error_message_from_json(answer)) return AppError::platform("TikTok said: " + *message + ".");
    return platform_error(Platform::tiktok, status, answer);
}

Result<nlohmann::json> tiktok_call(SocialState& state, const std::string& token, const std::string& path,
                                   const nlohmann::json& body, const ControlChannel* control) {
    std::string url = state.net.tiktok_api + path;
    // Serialized once, so every attempt sends the same bytes. The texts in body must be valid
    // UTF-8, since dump throws on others by default.
    std::string text = body.dump();
    // Captured by value, so the step does not depend on the caller's strings.
    auto step = [url, text, token] {
        return PlatformRequest{.method = "POST",
                               .url = url,
                               .headers = {{"authorization", "Bearer " + token},
                                           {"content-type", "application/json; charset=UTF-8"}},
                               .body = text};
    };
    PlatformAnswer answer = TRY(send_with_retries(state.net, step, control));
    nlohmann::json decoded = parse_json_body(answer.body);
    // The error is looked for in the decoded body, even with a 2xx status. On success the whole
    // answer is returned, so callers still have to step into its fields.
    if (auto error = map_tiktok_error(decoded, answer.status)) return *error;
    return decoded;
}

namespace providers {

// Asks for the user's profile with the fresh token and returns a list of exactly one account with
// its credential, or an error.
Result<ProfileList> tiktok(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now) {
    JsonReply reply = TRY(get_json(state, state.net.tiktok_api + "/v2/user/info/",
                                   {{"fields", "open_id,avatar_url,display_name,username"}},
                                   {{"authorization", "Bearer " + tokens.access_token}}));
    if (auto error = map_tiktok_error(reply.body, reply.status)) return *error;
    // Refers into reply.body, which therefore has to stay alive and unchanged while user is read.
    const nlohmann::json& user = at(at(reply.body, "data"), "user");
    auto id = text(at(user, "open_id"));
    // The token answer can name the account too, so it serves when the profile lacks the id.
    // Without either there is nothing to build the account's key from, and the connection fails.
    if (!id) id = text(at(tokens.answer, "open_id"));
    if (!id) return AppError::platform("TikTok didn't say which account this is.");
    std::optional<std::string> handle;
    // The handle stays empty when no username comes back; "anna" becomes "@anna".
    if (auto username = text(at(user, "username"))) handle = "@" + *username;
    // The name "TikTok" replaces only a missing or non-text display name; an empty text is kept as
    // it is.
    Account account = make_account(state, Platform::tiktok, *id, text(at(user, "display_name")).value_or("TikTok"),
                                   handle, at(user, "avatar_url"), AccountKind::profile, now);
    ProfileList list;
    list.emplace_back(std::move(account), credential_from_answer(tokens, std::nullopt, now));
    return list;
}

}  // namespace providers

}  // namespace mirvane_lib::social
