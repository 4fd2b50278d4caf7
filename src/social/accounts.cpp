// The revocation is a network exchange, so it is sent before the account change lock is taken;
// the removal itself is one read-change-write under that lock.
#include "social/accounts.hpp"

#include <algorithm>
#include <set>

#include "social/oauth.hpp"

namespace mirvane_lib::social {

std::string write_accounts_view(const std::vector<Account>& accounts) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Account& a : accounts) list.push_back(account_to_json(a));
    // The replace handler swaps invalid UTF-8 in an account's text for U+FFFD, where the default
    // handler would throw.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<Account>> social_disconnect(SocialState& state, const std::string& key) {
    std::vector<Account> accounts = load_accounts(state);
    auto named = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.key == key; });
    // An unknown key is not an error: the list is answered unchanged.
    if (named == accounts.end()) return accounts;
    std::vector<std::string> group;
    for (const Account& a : accounts)
        if (a.key == key || (named->login && a.login == named->login)) group.push_back(a.key);

    auto credential = read_credential(state, key);
    // Revoking needs the token, so it comes before the deletion. A failed read or an absent
    // credential just skips it.
    if (credential && *credential) revoke_credential(state, *named, **credential);
    for (const std::string& k : group) delete_credential(state, k);

    std::set<std::string> gone(group.begin(), group.end());
    // The change works on the list handed to it, not on the copy loaded above, so accounts added
    // in between survive.
    std::vector<Account> rest = TRY(change_accounts(state, [&](std::vector<Account>& list) -> Result<void> {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Account& a) { return gone.count(a.key) != 0; }),
                   list.end());
        return {};
    }));
    AccountsGone hook;
    {
        std::lock_guard hold(state.gone_lock);
        // The hook is copied under the lock and called after it is released, so a slow hook does
        // not hold gone_lock.
        hook = state.accounts_gone;
    }
    if (hook) hook(group);
    return rest;
}

}  // namespace mirvane_lib::social
