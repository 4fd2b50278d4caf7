/*
 * Turns platforms and account kinds into their fixed words and back. The parsers hold no words of
 * their own: they try the enum values against the same switch that writes them, so the two
 * directions can't drift apart. An unknown word comes back as none, while a value outside the enum
 * aborts.
 */
#include "social/platform.hpp"

namespace mirvane_lib::social {

std::string_view platform_key(Platform platform) {
    switch (platform) {
        case Platform::youtube: return "youtube";
        case Platform::tiktok: return "tiktok";
        case Platform::instagram: return "instagram";
        case Platform::facebook: return "facebook";
        case Platform::x: return "x";
        case Platform::linkedin: return "linkedin";
    }
    std::abort();
}

std::string_view platform_name(Platform platform) {
    switch (platform) {
        case Platform::youtube: return "YouTube";
        case Platform::tiktok: return "TikTok";
        case Platform::instagram: return "Instagram";
        case Platform::facebook: return "Facebook";
        case Platform::x: return "X";
        case Platform::linkedin: return "LinkedIn";
    }
    std::abort();
}

std::optional<Platform> parse_platform(std::string_view key) {
    for (Platform p : kPlatforms)
        if (platform_key(p) == key) return p;
    return std::nullopt;
}

void write_platform_json(nlohmann::ordered_json& object, Platform platform) {
    object["platform"] = std::string(platform_key(platform));
}

std::optional<Platform> read_platform_value(const nlohmann::json& value) {
    // get<std::string> throws on other types, so a number or null has to be turned away first.
    if (!value.is_string()) return std::nullopt;
    return parse_platform(value.get<std::string>());
}

std::string_view account_kind_word(AccountKind kind) {
    switch (kind) {
        case AccountKind::channel: return "channel";
        case AccountKind::profile: return "profile";
        case AccountKind::page: return "page";
        case AccountKind::organisation: return "organisation";
    }
    std::abort();
}

std::optional<AccountKind> parse_account_kind(std::string_view word) {
    // The kinds are listed by hand here. A new one left out would still be written but never read
    // back.
    for (AccountKind k : {AccountKind::channel, AccountKind::profile, AccountKind::page, AccountKind::organisation})
        if (account_kind_word(k) == word) return k;
    return std::nullopt;
}

}  // namespace mirvane_lib::social
