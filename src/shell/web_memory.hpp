#pragma once

#include <algorithm>
#include <cstdint>

namespace mirvane_lib::shell {

// The web process's memory watch (see make_context in web_view.cpp): above the conservative share
// of the limit it drops caches, above the strict share it also collects garbage and returns freed
// memory. Its kill share stays WebKit's 0: the process is never ended for its size.
//
// The limit is a share of the machine's memory: at rest the viewer keeps the pictures a user asks
// for next (about the playhead, the start of the timeline, the places shown last), some tens of MiB
// at the 960x540 fit, over what a long edit leaves behind. Below 16 GiB the limit stays at 1 GiB,
// near what the editor needs, so that the web process releases what it holds well before the
// machine misses it; a larger machine gives it a sixteenth, at most 2 GiB (WebKit's own choice is
// up to 3 GB, where the web process never gives back what a long edit left behind).
//
// Each poll reads all of the process's smaps, the most of what the web view costs at rest: every
// 30 s rather than every 10, what is left over after a play is released a little later.
struct WebMemoryLevels {
    unsigned limit_mib;
    double conservative;
    double strict;
    double poll_seconds;
};

inline constexpr unsigned kWebMemoryLeastMiB = 1024;
inline constexpr unsigned kWebMemoryMostMiB = 2048;
inline constexpr unsigned kWebMemoryShare = 16;

/** The watch's levels on a machine of `physical_mib` MiB of memory (0: not known). */
constexpr WebMemoryLevels web_memory_levels(std::uint64_t physical_mib) {
    const std::uint64_t share = physical_mib / kWebMemoryShare;
    const auto limit = static_cast<unsigned>(std::clamp<std::uint64_t>(share, kWebMemoryLeastMiB, kWebMemoryMostMiB));
    return {limit, 0.33, 0.5, 30};
}

}  // namespace mirvane_lib::shell
