// YouTube posts and their numbers. FIXME: not fetched yet; the account shows no posts.
#include "social/insights/fetch.hpp"

namespace mirvane_lib::social {

FetchOutcome fetch_youtube_posts(SocialState&, const Account&) { return FetchedPosts{}; }

}  // namespace mirvane_lib::social
