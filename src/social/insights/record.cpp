// The posts cache is not built yet; a published post is simply not recorded.
#include "social/insights/record.hpp"

namespace mirvane_lib::social {

void record_published_post(SocialState&, const Account&, const PostRequest&, const PostResult&) {}

}  // namespace mirvane_lib::social
