// The one reader the posts fetchers share beyond those of the fetching frame.
#include "social/providers/post_requests.hpp"

#include <limits>

namespace mirvane_lib::social {

std::optional<std::int64_t> read_signed(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace mirvane_lib::social
