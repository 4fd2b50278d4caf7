// The service's ES256 signing keys: kept in the data folder, published as a JWKS, rotated on a
// schedule while retired keys stay published as long as tokens they signed can still be checked.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/db.hpp"

namespace service {

struct KeyTimes {
    std::int64_t rotate_after = 30LL * 24 * 3600;  // a new signing key after this long
    std::int64_t keep_retired = 2LL * 3600;       // longer than any token a retired key signed
};

class SigningKeys {
public:
    SigningKeys(std::string dir, Db& db, const Clock& clock, KeyTimes times);
    ~SigningKeys();

    // Loads the keys recorded in the database, dropping retired ones past their time, and makes a
    // first key when none is active. False when the key folder or a key file cannot be used.
    bool load();

    // A compact JWS (ES256) of the claims, signed with the current key.
    std::string sign(const nlohmann::json& claims);
    nlohmann::json jwks();
    // The claims of a token that one of the published keys signed, or nothing. Only the signature
    // and the header are checked here; the caller judges the claims.
    std::optional<nlohmann::json> verify(const std::string& token);

    struct Key;

private:
    void rotate_if_due();  // with mutex_ held
    bool make_key();       // with mutex_ held

    std::string dir_;
    Db& db_;
    const Clock& clock_;
    KeyTimes times_;
    std::mutex mutex_;  // "keys lock": the key list
    std::vector<std::shared_ptr<Key>> keys_;  // newest last; the last one signs
};

}  // namespace service
