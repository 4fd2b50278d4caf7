// The caches that the settings screen measures and empties: a fixed table of categories, each
// naming folders inside the cache folder. Nothing outside the table is measured or touched.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace mirvane_lib::housekeeping {

struct CacheSizes {
    std::uint64_t thumbnails = 0;
    std::uint64_t waveforms = 0;
    std::uint64_t proxies = 0;
    std::uint64_t previews = 0;
    std::uint64_t exports = 0;
    std::uint64_t total = 0;
};
nlohmann::ordered_json to_json(const CacheSizes& sizes);

// Sums the sizes of the regular files under each category's folders. Links are neither followed
// nor counted; what cannot be read adds nothing. Never fails.
CacheSizes measure_caches(const std::string& cache_dir);

// Empties each category folder that exists (a link to a folder is removed as a link, so its
// target keeps its files), creates it again, and answers the sizes measured afterwards.
CacheSizes clear_caches(const std::string& cache_dir);

// The size of the regular files under one folder, walked with an explicit stack.
std::uint64_t folder_bytes(const std::string& folder);

}  // namespace mirvane_lib::housekeeping
