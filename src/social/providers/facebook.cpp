// Facebook: one account per Page the person manages, never the person; each Page keeps its own
// token and the person's token beside it.
#include "social/providers/providers.hpp"

#include <algorithm>

namespace mirvane_lib::social::providers {

// Asks Facebook who the person is, then which Pages they manage, and turns each usable Page into
// an account paired with its credential. A failed request or a missing person id ends the run with
// an error, while a Page that lacks its id or token, or whose task list has neither posting task,
// is just left out. So the list can come back empty without an error.
Result<ProfileList> facebook(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now) {
    JsonReply user = TRY(get_json(state, state.net.facebook_graph + "/me",
                                  {{"fields", "id,name"}, {"access_token", tokens.access_token}}, {}));
    if (!user.ok()) return platform_error(Platform::facebook, user.status, user.body);
    auto user_id = text(at(user.body, "id"));
    if (!user_id) return AppError::platform("Facebook didn't say who you are.");
    JsonReply pages = TRY(get_json(state, state.net.facebook_graph + "/me/accounts",
                                   {{"fields", "id,name,access_token,picture{url},tasks"},
                                    {"limit", "100"},
                                    {"access_token", tokens.access_token}},
                                   {}));
    if (!pages.ok()) return platform_error(Platform::facebook, pages.status, pages.body);
    ProfileList list;
    const nlohmann::json& data = at(pages.body, "data");
    // No "data" array counts as no Pages, not as a failure.
    if (!data.is_array()) return list;
    for (const auto& page : data) {
        auto id = text(at(page, "id"));
        auto page_token = text(at(page, "access_token"));
        if (!id || !page_token) continue;
        const nlohmann::json& tasks = at(page, "tasks");
        // The filter applies only when Facebook sent a task list: a Page without one is kept, a
        // Page with an empty one is dropped.
        if (tasks.is_array()) {
            bool may_post = std::any_of(tasks.begin(), tasks.end(), [](const nlohmann::json& t) {
                return t.is_string() && (t.get<std::string>() == "CREATE_CONTENT" || t.get<std::string>() == "MANAGE");
            });
            if (!may_post) continue;
        }
        Account account = make_account(state, Platform::facebook, *id, text(at(page, "name")).value_or("Facebook Page"),
                                       std::nullopt, at(at(at(page, "picture"), "data"), "url"), AccountKind::page, now);
        // Holds the person's id, not the Page's, so Pages found through the same person carry the
        // same login.
        account.login = *user_id;
        Credential credential{.access_token = *page_token, .expires_at = 0, .user_token = tokens.access_token};
        list.emplace_back(std::move(account), std::move(credential));
    }
    return list;
}

}  // namespace mirvane_lib::social::providers
