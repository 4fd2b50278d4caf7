// What the posts fetchers share beyond the readers of the fetching frame.
#include "social/providers/post_requests.hpp"

#include <limits>

namespace mirvane_lib::social {

std::optional<std::int64_t> read_signed(const nlohmann::json& value) {
    // This test comes first because is_number_integer is also true for unsigned values.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // Checked before the cast: 9223372036854775808 is one above the limit and would turn
        // negative.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

Result<nlohmann::json> json_answer(Platform platform, Result<PlatformAnswer> sent) {
    PlatformAnswer answer = TRY(std::move(sent));
    // Decoded before the status check because a refusal's body also feeds the error.
    nlohmann::json body = parse_json_body(answer.body);
    if (answer.status < 200 || answer.status > 299) return platform_error(platform, answer.status, body);
    return body;
}

}  // namespace mirvane_lib::social
