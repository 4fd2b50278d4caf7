// The list is read from its file once per run and replaced whole on every save; the keyring is
// asked every time, so a token renewed by one task is what the next task reads.
#include "social/store.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/json_reader.hpp"
#include "core/keyring.hpp"
#include "core/atomic.hpp"

namespace mirvane_lib::social {

namespace {

// Absent and null both read as none without a fault; a value of another type also gives none but
// raises `bad`. The flag is only ever raised here, never cleared, so a caller can pass one flag
// through several reads and test it once at the end.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* name, bool& bad) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Gives none for anything that is not a whole number within int64, so 1.5, 1.0 and "1" are all
// refused.
std::optional<std::int64_t> int64_member(const nlohmann::json& value) {
    // The unsigned case must come first, because is_number_integer() is also true for unsigned
    // values. Without the range check, 9223372036854775808 (INT64_MAX + 1) would come out as a
    // negative number; here it gives none.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

void write_optional(nlohmann::ordered_json& out, const char* name, const std::optional<std::string>& value) {
    if (value) out[name] = *value;
}

}  // namespace

// The ordered JSON type keeps the members in the order they are assigned here, so the saved file
// has a stable layout. Optional texts that are unset leave no member at all, which
// account_from_json() reads back as none.
nlohmann::ordered_json account_to_json(const Account& account) {
    nlohmann::ordered_json out;
    out["key"] = account.key;
    write_platform_json(out, account.platform);
    out["remoteId"] = account.remote_id;
    out["name"] = account.name;
    write_optional(out, "handle", account.handle);
    write_optional(out, "avatar", account.avatar);
    out["kind"] = std::string(account_kind_word(account.kind));
    out["connectedAt"] = account.connected_at;
    out["needsReconnect"] = account.needs_reconnect;
    write_optional(out, "login", account.login);
    return out;
}

// Key, remoteId, name, kind, platform and connectedAt must all be present and readable, or the
// whole account is refused. Members it does not know are ignored.
std::optional<Account> account_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto text = [&](const char* name) -> std::optional<std::string> {
        auto it = value.find(name);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto key = text("key");
    auto remote = text("remoteId");
    auto name = text("name");
    auto kind_word = text("kind");
    auto platform_it = value.find("platform");
    auto connected_it = value.find("connectedAt");
    if (!key || !remote || !name || !kind_word || platform_it == value.end() || connected_it == value.end())
        return std::nullopt;
    auto platform = read_platform_value(*platform_it);
    auto kind = parse_account_kind(*kind_word);
    auto connected = int64_member(*connected_it);
    if (!platform || !kind || !connected) return std::nullopt;
    Account account{.key = *key, .platform = *platform, .remote_id = *remote, .name = *name, .kind = *kind,
                    .connected_at = *connected};
    bool bad = false;
    account.handle = optional_text(value, "handle", bad);
    account.avatar = optional_text(value, "avatar", bad);
    account.login = optional_text(value, "login", bad);
    // A missing needsReconnect keeps the default false, but a null is refused, unlike the optional
    // texts above, where null means none.
    if (auto it = value.find("needsReconnect"); it != value.end()) {
        if (!it->is_boolean()) return std::nullopt;
        account.needs_reconnect = it->get<bool>();
    }
    // One test covers handle, avatar and login, since all three reads share the flag.
    if (bad) return std::nullopt;
    return account;
}

std::string write_accounts_json(const std::vector<Account>& accounts) {
    if (accounts.empty()) return "[]";
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Account& a : accounts) list.push_back(account_to_json(a));
    // The replace handler swaps bytes that are not valid UTF-8 for U+FFFD; the default handler
    // would throw, and one odd account name would then stop the save.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<Account>> parse_accounts_json(std::string_view text) {
    // The parser skips leading white space and refuses anything but white space after the value.
    nlohmann::json value = mirvane_lib::read_json(text);
    if (value.is_discarded() || !value.is_array()) return std::nullopt;
    std::vector<Account> accounts;
    for (const auto& element : value) {
        auto account = account_from_json(element);
        // One unreadable element refuses the whole list, so a caller never receives a shortened
        // list that looks complete.
        if (!account) return std::nullopt;
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

std::string credential_text(const Credential& credential) {
    nlohmann::ordered_json out;
    out["access_token"] = credential.access_token;
    write_optional(out, "refresh_token", credential.refresh_token);
    out["expires_at"] = credential.expires_at;
    write_optional(out, "user_token", credential.user_token);
    return out.dump();
}

// Only access_token is required, and an empty one is accepted here; needs_renewal() then asks for
// a renewal.
Result<Credential> parse_credential(std::string_view text) {
    nlohmann::json value = mirvane_lib::read_json(text);
    if (value.is_discarded() || !value.is_object()) return bad_data_error();
    auto access = value.find("access_token");
    if (access == value.end() || !access->is_string()) return bad_data_error();
    Credential credential{.access_token = access->get<std::string>()};
    bool bad = false;
    credential.refresh_token = optional_text(value, "refresh_token", bad);
    credential.user_token = optional_text(value, "user_token", bad);
    // Absent and null leave expires_at at 0, which needs_renewal() takes as "no known expiry". A
    // value that is present but not a whole number is an error rather than 0, since 0 would make
    // the token look unlimited.
    if (auto it = value.find("expires_at"); it != value.end() && !it->is_null()) {
        auto at = int64_member(*it);
        if (!at) return bad_data_error();
        credential.expires_at = *at;
    }
    if (bad) return bad_data_error();
    return credential;
}

// The lambdas capture nothing and receive the service name on each call, so callers pass the
// store's own `service` along with the account key.
CredentialStore keyring_credential_store(std::string service) {
    return CredentialStore{
        .service = std::move(service),
        .get = [](const std::string& service, const std::string& key) {
            return keyring_load_in(service.c_str(), key.c_str());
        },
        .set = [](const std::string& service, const std::string& key, const std::string& text) {
            // The label only accompanies the entry when it is stored; reading and removing go by
            // service and key alone.
            std::string label = "Mirvane social account " + key;
            return keyring_store_in(service.c_str(), key.c_str(), label.c_str(), text);
        },
        .remove = [](const std::string& service, const std::string& key) {
            keyring_clear_in(service.c_str(), key.c_str());
        },
    };
}

// Fills the state in place without taking its locks, so it has to finish before other threads use
// the state. load_accounts() and save_accounts() build their path from `folder`.
void init_social_state(SocialState& state, const std::string& data_dir, const std::string& cache_dir,
                       const std::string& app_identifier, std::string site_base) {
    state.folder = data_dir + "/social";
    state.uploads_file = state.folder + "/uploads.json";
    // This folder is only named here, not created.
    state.thumbs_folder = cache_dir + "/social-thumbs";
    (void)create_folders(state.folder);
    state.credentials = keyring_credential_store(app_identifier + ".social");
    while (!site_base.empty() && site_base.back() == '/') site_base.pop_back();
    // The trailing slashes are gone by now: a base ending in "//" loses both, and one made of
    // slashes alone becomes empty.
    state.net.site_base = std::move(site_base);
}

// Returns a copy, so a caller can edit it without touching the cache. The lock is held across the
// file read, so that two first callers do not both read, and a slow reader cannot overwrite a list
// saved meanwhile.
std::vector<Account> load_accounts(SocialState& state) {
    std::lock_guard hold(state.list_lock);
    if (!state.list) {
        std::ifstream in(state.folder + "/accounts.json", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The iterators read from the buffer directly and do not change the stream's state, so
        // `in` still tells whether the file was opened.
        auto parsed = in ? parse_accounts_json(text) : std::nullopt;
        // A missing or unreadable file counts as no accounts. The optional is set even then, so
        // the file is not read again in this run.
        state.list = parsed.value_or(std::vector<Account>{});
    }
    return *state.list;
}

Result<void> save_accounts(SocialState& state, const std::vector<Account>& accounts) {
    // The file is written before the cache changes, so a failed write returns its error and leaves
    // the cached list as it was.
    TRY(write_file_atomic(state.folder + "/accounts.json", write_accounts_json(accounts), 0600));
    std::lock_guard hold(state.list_lock);
    state.list = accounts;
    return {};
}

// Searches a copy of the list, which is why the match can be moved out without harming the cache.
Result<Account> find_account(SocialState& state, const std::string& key) {
    for (Account& a : load_accounts(state))
        if (a.key == key) return std::move(a);
    return AppError::invalid("That account isn't connected.");
}

Result<std::vector<Account>> change_accounts(
    SocialState& state, const std::function<Result<void>(std::vector<Account>&)>& change) {
    // Without this lock, two tasks could each load the list [A], add B and C, and the later save
    // would drop the other's account. The mutex is not recursive, so `change` must not call
    // change_accounts() itself; load_accounts() is fine, as it takes only the list lock.
    std::lock_guard changing(state.change_lock);
    std::vector<Account> accounts = load_accounts(state);
    TRY(change(accounts));
    TRY(save_accounts(state, accounts));
    return accounts;
}

// Three outcomes: an error when the keyring or the stored text cannot be read, an empty optional
// when there is no entry, and the credential otherwise. authorized_request() turns the empty one
// into a reconnect error.
Result<std::optional<Credential>> read_credential(SocialState& state, const std::string& key) {
    auto text = TRY(state.credentials.get(state.credentials.service, key));
    if (!text) return std::optional<Credential>();
    Credential credential = TRY(parse_credential(*text));
    return std::optional<Credential>(std::move(credential));
}

Result<void> store_credential(SocialState& state, const std::string& key, const Credential& credential) {
    return state.credentials.set(state.credentials.service, key, credential_text(credential));
}

// Reports no result, so a caller cannot learn here whether an entry was removed.
void delete_credential(SocialState& state, const std::string& key) {
    state.credentials.remove(state.credentials.service, key);
}

// A later registration replaces the earlier hook; there is one slot, not a list.
void register_accounts_gone(SocialState& state, AccountsGone hook) {
    std::lock_guard hold(state.gone_lock);
    state.accounts_gone = std::move(hook);
}

}  // namespace mirvane_lib::social
