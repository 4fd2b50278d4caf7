// Instagram: one professional account (business or creator) per connection.
#include "social/providers/providers.hpp"

namespace mirvane_lib::social {

// Only builds the request; nothing is sent here. The step copies the finished URL, so it can run
// after net and access_token are gone, and repeated calls give the same GET. The token travels in
// the query, not in a header.
RequestStep refresh_instagram_token(const SocialNet& net, const std::string& access_token) {
    std::string url = with_query(net.instagram_graph + "/refresh_access_token",
                                 {{"grant_type", "ig_refresh_token"}, {"access_token", access_token}});
    return [url] { return PlatformRequest{.method = "GET", .url = url, .headers = {{"accept", "application/json"}}}; };
}

namespace providers {

namespace {
// Turns a whole, non-negative JSON number into its digits: 17841400000000001 becomes
// "17841400000000001", while -1, 1.5 and a quoted number give none. The signed branch covers
// integers that the JSON value holds as signed although they aren't negative.
std::optional<std::string> decimal(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::to_string(value.get<std::int64_t>());
    return std::nullopt;
}
}  // namespace

Result<ProfileList> instagram(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now) {
    JsonReply reply = TRY(get_json(state, state.net.instagram_graph + "/me",
                                   {{"fields", "user_id,username,name,profile_picture_url,account_type"},
                                    {"access_token", tokens.access_token}},
                                   {}));
    if (!reply.ok()) return platform_error(Platform::instagram, reply.status, reply.body);
    const nlohmann::json& me = reply.body;
    // The first id found wins: user_id from the profile, as text or number, then user_id from the
    // token answer, then the profile's plain id as the last resort.
    std::optional<std::string> id = text(at(me, "user_id"));
    if (!id) id = decimal(at(me, "user_id"));
    if (!id) id = decimal(at(tokens.answer, "user_id"));
    if (!id) id = text(at(tokens.answer, "user_id"));
    if (!id) id = text(at(me, "id"));
    if (!id) return AppError::platform("Instagram didn't say which account this is.");
    // Only an explicit PERSONAL is turned away; an answer without account_type passes, because an
    // empty optional never equals the string.
    if (text(at(me, "account_type")) == "PERSONAL")
        return AppError::platform(
            "Mirvane can post to Instagram business and creator accounts. Switch to one in Instagram's settings, then "
            "connect again.");
    std::string username = text(at(me, "username")).value_or("instagram");
    std::string name = username;
    // A missing or empty name falls back to the username.
    if (auto given = text(at(me, "name")); given && !given->empty()) name = *given;
    Account account = make_account(state, Platform::instagram, *id, name, "@" + username,
                                   at(me, "profile_picture_url"), AccountKind::profile, now);
    ProfileList list;
    list.emplace_back(std::move(account), credential_from_answer(tokens, std::nullopt, now));
    return list;
}

}  // namespace providers

}  // namespace mirvane_lib::social
