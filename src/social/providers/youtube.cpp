// YouTube: one account per channel of the Google account.
#include "social/providers/providers.hpp"

namespace mirvane_lib::social::providers {

// Lists the channels that belong to the access token's owner and pairs an account with a
// credential for each item that has a text id. A failed request or a refused reply returns its
// error before any account is built. The credentials all come from the same token answer, so
// channels found together share one grant.
Result<ProfileList> youtube(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now) {
    JsonReply reply = TRY(get_json(state, state.net.youtube_api + "/youtube/v3/channels",
                                   {{"part", "snippet"}, {"mine", "true"}},
                                   {{"authorization", "Bearer " + tokens.access_token}}));
    if (!reply.ok()) return platform_error(Platform::youtube, reply.status, reply.body);
    ProfileList list;
    const nlohmann::json& items = at(reply.body, "items");
    if (items.is_array()) {
        for (const auto& item : items) {
            auto id = text(at(item, "id"));
            if (!id) continue;
            const nlohmann::json& snippet = at(item, "snippet");
            std::string name = text(at(snippet, "title")).value_or("YouTube channel");
            Account account = make_account(state, Platform::youtube, *id, name, text(at(snippet, "customUrl")),
                                           at(at(at(snippet, "thumbnails"), "default"), "url"), AccountKind::channel, now);
            list.emplace_back(std::move(account), credential_from_answer(tokens, std::nullopt, now));
        }
    }
    // Reached as well when "items" isn't an array or no item had a text id, so a successful result
    // holds at least one account.
    if (list.empty())
        return AppError::platform("This Google account has no YouTube channel yet. Make one on YouTube first.");
    return list;
}

}  // namespace mirvane_lib::social::providers
