// Accounts are refreshed one after another and each is saved as soon as it is merged, so a slow
// platform never holds back what the others already brought.
#include "social/insights/refresh.hpp"

#include "social/insights/fetch.hpp"
#include "social/insights/thumbs.hpp"

namespace mirvane_lib::social {

PostCache refresh_posts(SocialState& state, const std::optional<std::string>& only) {
    for (const Account& account : load_accounts(state)) {
        if (only && account.key != *only) continue;
        std::vector<std::string> known_ids;
        for (const Post& post : load_post_cache(state).posts)
            if (post.account == account.key) known_ids.push_back(post.remote_id);
        FetchOutcome outcome = fetch_platform_posts(state, account, known_ids);
        update_post_cache(state, [&](PostCache& cache) {
            if (!outcome) {
                cache.notes[account.key] = error_message(outcome.error());
                return;
            }
            merge_fetched_posts(cache, account, std::move(outcome->posts), state.net.waits.now());
            if (outcome->note)
                cache.notes[account.key] = *outcome->note;
            else
                cache.notes.erase(account.key);
        });
    }
    cache_post_thumbnails(state);
    return load_post_cache(state);
}

}  // namespace mirvane_lib::social
