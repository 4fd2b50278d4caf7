// How each platform's OAuth 2.0 authorisation is built, where its codes and refresh tokens are
// traded for tokens, and the reading of the token answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/platform.hpp"
#include "social/request.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

struct PlatformConfig {
    std::optional<std::string> client_id;   // fixed at build time; none in a build without one
    std::optional<std::string> token_path;  // only where the program calls the token address itself (X)
    std::string build_variable;
    std::string authorize_url;
    std::string client_id_param;
    std::vector<std::string> scopes;
    std::string scope_separator;
    std::string issuer;
    Pairs extra;
    Platform platform = Platform::youtube;
    bool pkce = false;
    bool relay_redirect = false;
};

const PlatformConfig& platform_config(Platform platform);

#if MIRVANE_TEST_SEAMS
// Test builds only: client identifiers for the stand-in platforms (none clears them).
void set_test_client_id(Platform platform, std::optional<std::string> client_id);
#endif

struct PlatformTokenAnswer {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_in;
    nlohmann::json answer;  // the object the token came in, for the platform's user ids
};

// The answer object's token, or none when it has no usable one.
std::optional<PlatformTokenAnswer> read_token_answer(const nlohmann::json& body);

// A token request: directly to the platform where its configuration has a token path, else
// through the web site, which adds the client's secret.
Result<PlatformTokenAnswer> request_platform_token(const PlatformConfig& config, const Pairs& pairs,
                                                   SocialState& state);

inline constexpr std::int64_t kLongestTokenLife = 34'560'000;  // 400 days
Credential credential_from_answer(const PlatformTokenAnswer& answer, const std::optional<std::string>& previous_refresh,
                                  std::int64_t now);

// [{platform, name, configured}] for the six platforms, compact.
nlohmann::ordered_json providers_json();

}  // namespace mirvane_lib::social
