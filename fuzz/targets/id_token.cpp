// ID tokens and key sets: the token is the input's first line, the key set ({"keys":[...]}) the
// rest. Every key that reads as a key checks the token's signature.
#include "auth/jwt.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib::auth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [token_text, set_text] = fuzz::cut(fuzz::text(data, size), "\n");
    auto token = parse_jwt(token_text);
    auto set = nlohmann::json::parse(set_text, nullptr, false);
    if (set.is_discarded() || !set.is_object()) return 0;
    auto keys = set.find("keys");
    if (keys == set.end() || !keys->is_array()) return 0;
    for (const auto& key : *keys) {
        auto alg = read_jwk(key);
        if (alg && *alg != "ES256" && *alg != "RS256") std::abort();
        if (alg && token) (void)verify_signature(*token, key, *alg);
    }
    return 0;
}
