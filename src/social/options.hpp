// What the publishing screen asks while a post is prepared: the choices a platform imposes on a
// new post, and where to write a copy of a video re-encoded for one platform.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/scope.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

Result<nlohmann::ordered_json> social_options(SocialState& state, const std::string& key);

// "<stem> (<suffix>).<extension>" beside `path`, allowed for writing in the scope.
Result<std::string> social_sibling_path(Scope& scope, const std::string& path, const std::string& suffix,
                                        const std::string& extension);

}  // namespace mirvane_lib::social
