// TikTok posts and their numbers. FIXME: not fetched yet; the account shows no posts.
#include "social/insights/fetch.hpp"

namespace mirvane_lib::social {

FetchOutcome fetch_tiktok_posts(SocialState&, const Account&, const std::vector<std::string>&) { return FetchedPosts{}; }

}  // namespace mirvane_lib::social
