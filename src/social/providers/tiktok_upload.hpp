// How TikTok's chunked upload splits a file: worked out from the size alone, the same way at every
// start and resumption, so it is never stored.
#pragma once

#include <cstdint>
#include <utility>

namespace mirvane_lib::social {

struct TikTokChunkPlan {
    std::uint64_t chunk_size = 0;  // as announced; the last chunk holds the remainder too
    std::uint64_t count = 0;
};

TikTokChunkPlan tiktok_chunk_plan(std::uint64_t size);
// The byte range [start, end) of chunk `index` (from 0) of a file of `size` bytes.
std::pair<std::uint64_t, std::uint64_t> tiktok_chunk_range(const TikTokChunkPlan& plan, std::uint64_t size,
                                                           std::uint64_t index);

}  // namespace mirvane_lib::social
