// Waiting in a test for something another thread or process does: the condition is checked again
// and again until it holds. The guard only ends a wait that would otherwise never end, so it is
// set for a loaded two-core machine running the sanitized build, not for the usual pace.
#pragma once

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace test_support {

// Long enough that nothing short of a real hang reaches it: a sanitized service on a busy machine
// takes seconds for what takes milliseconds at full speed.
inline constexpr std::chrono::milliseconds kWaitGuard = std::chrono::seconds(120);

// Checks `done` until it holds and answers true; after `guard` without it, records a failure that
// names `what` (the thing awaited, as "the service to exit") and answers false.
template <class Done>
[[nodiscard]] bool wait_until(Done&& done, std::string_view what, std::chrono::milliseconds guard = kWaitGuard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        // Quick at first, for what is nearly there; then gentle on a machine that is busy anyway.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // One last look, in case the condition came true while the guard ran out.
    if (done()) return true;
    ADD_FAILURE() << "waited " << std::chrono::duration_cast<std::chrono::seconds>(guard).count() << " s for " << what
                  << ", in vain";
    return false;
}

}  // namespace test_support
