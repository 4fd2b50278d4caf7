// Keeps the sign-in client identifier in step with the one the web site's account configuration
// names, so that the maker can move the program to a new identifier without a new build.
#pragma once

#include "auth/session.hpp"

namespace mirvane_lib::auth {

// Reads the site's configuration (5 s at most) and, when its first client identifier is
// acceptable and differs from the one in use, writes it to client-id and uses it from now on.
// Never fails: every failure leaves the identifier in use as it was. Blocking.
void sync_client_id(SignInState& state);

}  // namespace mirvane_lib::auth
