#include "app.hpp"

#include <cstdio>

namespace mirvane_lib {

int run_application(int, char**) {
    // FIXME: the window and web view are not built yet.
    std::fputs("Mirvane: the window is not built yet.\n", stderr);
    return 1;
}

}  // namespace mirvane_lib
