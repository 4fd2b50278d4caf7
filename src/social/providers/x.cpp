// X: the one account of the token.
#include "social/providers/providers.hpp"

namespace mirvane_lib::social::providers {

// Turns a new token answer into a list with one profile and its credential. X is asked who the
// token belongs to. A refused request or an answer without an id is an error, while a missing name
// becomes "X" and a missing username leaves the handle empty. The username "ana" is stored as
// "@ana".
Result<ProfileList> x(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now) {
    JsonReply reply = TRY(get_json(state, state.net.x_api + "/2/users/me",
                                   {{"user.fields", "profile_image_url,username,name"}},
                                   {{"authorization", "Bearer " + tokens.access_token}}));
    if (!reply.ok()) return platform_error(Platform::x, reply.status, reply.body);
    const nlohmann::json& data = at(reply.body, "data");
    auto id = text(at(data, "id"));
    if (!id) return AppError::platform("X didn't say which account this is.");
    std::optional<std::string> handle;
    if (auto username = text(at(data, "username"))) handle = "@" + *username;
    Account account = make_account(state, Platform::x, *id, text(at(data, "name")).value_or("X"), handle,
                                   at(data, "profile_image_url"), AccountKind::profile, now);
    ProfileList list;
    list.emplace_back(std::move(account), credential_from_answer(tokens, std::nullopt, now));
    return list;
}

}  // namespace mirvane_lib::social::providers
