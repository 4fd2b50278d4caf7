// Entering a post published through the program into the posts cache.
#pragma once

#include "social/store.hpp"
#include "social/uploads/job.hpp"

namespace mirvane_lib::social {

// Adds the post of a finished upload to the posts cache, marked as published through the
// program; the account's refresh time stays as it was. Never fails.
void record_published_post(SocialState& state, const Account& account, const PostRequest& request,
                           const PostResult& result);

}  // namespace mirvane_lib::social
