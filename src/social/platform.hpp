// The six social platforms, what a connected account is, and their JSON words. Every message of
// the social code names a platform by its display name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirvane_lib::social {

enum class Platform : std::uint8_t { youtube = 0, tiktok = 1, instagram = 2, facebook = 3, x = 4, linkedin = 5 };

inline constexpr std::array<Platform, 6> kPlatforms = {Platform::youtube,  Platform::tiktok, Platform::instagram,
                                                       Platform::facebook, Platform::x,      Platform::linkedin};

// "youtube", "tiktok", ...
std::string_view platform_key(Platform platform);
// "YouTube", "TikTok", ...
std::string_view platform_name(Platform platform);
// Exactly one of the six keys (case matters); anything else is none.
std::optional<Platform> parse_platform(std::string_view key);

// Writes the member "platform" with the key into an object being built.
void write_platform_json(nlohmann::ordered_json& object, Platform platform);
// A JSON value that is exactly one of the six keys; anything else is none.
std::optional<Platform> read_platform_value(const nlohmann::json& value);

enum class AccountKind : std::uint8_t { channel = 0, profile = 1, page = 2, organisation = 3 };

std::string_view account_kind_word(AccountKind kind);
std::optional<AccountKind> parse_account_kind(std::string_view word);

}  // namespace mirvane_lib::social
