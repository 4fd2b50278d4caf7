// A renewed token is stored before it is handed out: a platform that rotates refresh tokens has
// already forgotten the old one, so a token that was used but not kept would end the connection
// at the next renewal.
#include "social/tokens.hpp"

#include "social/config.hpp"
#include "social/providers/providers.hpp"

namespace mirvane_lib::social {

namespace {

constexpr std::int64_t kExpiryMargin = 60;
constexpr std::int64_t kInstagramEarly = 7 * 24 * 3600;

std::shared_ptr<std::mutex> renewal_lock(SocialState& state, const std::string& key) {
    std::lock_guard hold(state.renewal_map_lock);
    auto& slot = state.renewal_locks[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

bool still_usable(const Credential& credential, std::int64_t now) {
    return !credential.access_token.empty() &&
           (credential.expires_at == 0 || now < credential.expires_at - kExpiryMargin);
}

Result<PlatformTokenAnswer> renew(SocialState& state, const Account& account, const Credential& credential,
                                  std::int64_t now) {
    const std::string name(platform_name(account.platform));
    switch (account.platform) {
        case Platform::instagram: {
            if (credential.expires_at != 0 && now >= credential.expires_at) return AppError::reconnect(name);
            PlatformAnswer answer = TRY(send_with_retries(state.net, refresh_instagram_token(state.net, credential.access_token)));
            nlohmann::json body = parse_json_body(answer.body);
            if (answer.status < 200 || answer.status > 299) return platform_error(account.platform, answer.status, body);
            auto read = read_token_answer(body);
            if (!read) return AppError::reconnect(name);
            return std::move(*read);
        }
        case Platform::facebook:
            // Page tokens do not expire and cannot be renewed; a refused one needs a new connection.
            return AppError::reconnect(name);
        case Platform::youtube:
        case Platform::tiktok:
        case Platform::x:
        case Platform::linkedin: {
            if (!credential.refresh_token) return AppError::reconnect(name);
            const PlatformConfig& config = platform_config(account.platform);
            Pairs pairs = {{"grant_type", "refresh_token"}, {"refresh_token", *credential.refresh_token}};
            if (config.token_path) {
                if (!config.client_id) return AppError::not_set_up(name);
                pairs.emplace_back("client_id", *config.client_id);
            }
            return request_platform_token(config, pairs, state);
        }
    }
    std::abort();
}

}  // namespace

bool needs_renewal(const Credential& credential, Platform platform, std::int64_t now) {
    if (credential.access_token.empty()) return true;
    if (credential.expires_at != 0 && now >= credential.expires_at - kExpiryMargin) return true;
    return platform == Platform::instagram && credential.expires_at != 0 &&
           credential.expires_at - now < kInstagramEarly;
}

Result<std::string> authorized_request(SocialState& state, const std::string& key) {
    Account account = TRY(find_account(state, key));
    const std::string name(platform_name(account.platform));
    const std::int64_t now = state.net.waits.now();
    auto first = TRY(read_credential(state, key));
    if (!first) return AppError::reconnect(name);
    if (!needs_renewal(*first, account.platform, now)) return first->access_token;

    auto lock = renewal_lock(state, key);
    std::lock_guard renewing(*lock);
    // Another task may have renewed the token while this one waited for the lock.
    auto current = TRY(read_credential(state, key));
    if (!current) return AppError::reconnect(name);
    if (!needs_renewal(*current, account.platform, now)) return current->access_token;

    auto renewed = renew(state, account, *current, now);
    if (renewed) {
        Credential fresh = credential_from_answer(*renewed, current->refresh_token, state.net.waits.now());
        fresh.user_token = current->user_token;
        // The keyring still holds the old credential when this fails, and the caller is told.
        TRY(store_credential(state, key, fresh));
        return fresh.access_token;
    }
    if (still_usable(*current, now)) return current->access_token;
    if (renewed.error().kind == ErrorKind::reconnect) {
        (void)change_accounts(state, [&](std::vector<Account>& accounts) -> Result<void> {
            for (Account& a : accounts)
                if (a.key == key) a.needs_reconnect = true;
            return {};
        });
    }
    return std::move(renewed).error();
}

}  // namespace mirvane_lib::social
