// A post published through the program enters the posts cache as soon as its upload ends, before
// any refresh has seen it, and is marked as the program's own.
#include "social/insights/record.hpp"

#include "social/insights/cache.hpp"
#include "social/insights/fetch.hpp"

namespace mirvane_lib::social {

void record_published_post(SocialState& state, const Account& account, const PostRequest& request,
                           const PostResult& result) {
    update_post_cache(state, [&](PostCache& cache) {
        const std::int64_t now = state.net.waits.now();
        FetchedPost post{.remote_id = result.post_id,
                         .title = !request.title.empty() ? request.title : first_characters(request.caption),
                         .url = result.url,
                         .published_at = request.publish_at.value_or(now)};
        // Recording a post is not a refresh of the account: its time stays as it was.
        auto before = cache.refreshed.find(account.key);
        std::optional<std::int64_t> refreshed;
        if (before != cache.refreshed.end()) refreshed = before->second;
        merge_fetched_posts(cache, account, {std::move(post)}, now);
        if (refreshed) cache.refreshed[account.key] = *refreshed;
        else cache.refreshed.erase(account.key);
        const std::string key = post_key(account.platform, result.post_id);
        for (Post& p : cache.posts)
            if (p.key == key) p.from_mirvane = true;
    });
}

}  // namespace mirvane_lib::social
