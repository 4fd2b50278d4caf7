// The choice of fetcher is a closed switch, so a new platform cannot be left without one.
#include "social/insights/fetch.hpp"

#include <cmath>

#include "core/utf8.hpp"
#include "social/request.hpp"

namespace mirvane_lib::social {

FetchOutcome fetch_platform_posts(SocialState& state, const Account& account,
                                  const std::vector<std::string>& known_ids) {
    switch (account.platform) {
        case Platform::youtube: return fetch_youtube_posts(state, account);
        case Platform::tiktok: return fetch_tiktok_posts(state, account, known_ids);
        case Platform::instagram: return fetch_instagram_posts(state, account, known_ids);
        case Platform::facebook: return fetch_facebook_posts(state, account, known_ids);
        case Platform::x: return fetch_x_posts(state, account, known_ids);
        case Platform::linkedin: return fetch_linkedin_posts(state, account, known_ids);
    }
    std::abort();
}

std::optional<std::uint64_t> read_count(const nlohmann::json& value) {
    // nlohmann keeps integers that fit as integers and turns a fraction, an exponent or a number
    // beyond 2^64 - 1 into a float, so the integer types alone decide.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        std::int64_t v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<double> read_amount(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    double v = value.get<double>();
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

std::optional<std::string> read_text(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::int64_t read_time(const nlohmann::json& value) {
    if (!value.is_string()) return 0;
    return parse_rfc3339(value.get_ref<const std::string&>()).value_or(0);
}

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) i += utf8_char_length(text, i);
    return std::string(text.substr(0, i));
}

const nlohmann::json& member_of(const nlohmann::json& value, const char* name) {
    static const nlohmann::json null_value = nullptr;
    if (!value.is_object()) return null_value;
    auto it = value.find(name);
    return it == value.end() ? null_value : *it;
}

}  // namespace mirvane_lib::social
