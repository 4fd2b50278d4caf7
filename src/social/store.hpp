// The connected social accounts and their tokens: the account list in accounts.json (nothing
// secret in it) and one keyring entry per account holding its Credential. SocialState, the one
// shared object of the social code, lives here too. Blocking.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/platform.hpp"
#include "social/request.hpp"

namespace mirvane_lib::social {

struct Account {
    std::string key;  // platform key, ":", remote id
    Platform platform = Platform::youtube;
    std::string remote_id;
    std::string name;
    std::optional<std::string> handle;
    std::optional<std::string> avatar;
    AccountKind kind = AccountKind::profile;
    std::int64_t connected_at = 0;
    bool needs_reconnect = false;
    std::optional<std::string> login;  // the Facebook user who connected a Page

    friend bool operator==(const Account&, const Account&) = default;
};
nlohmann::ordered_json account_to_json(const Account& account);
std::optional<Account> account_from_json(const nlohmann::json& value);
// Pretty (two-space indent), no trailing newline; "[]" when empty.
std::string write_accounts_json(const std::vector<Account>& accounts);
// A JSON array of valid accounts and nothing after it; any fault gives none.
std::optional<std::vector<Account>> parse_accounts_json(std::string_view text);

struct Credential {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_at = 0;
    std::optional<std::string> user_token;

    friend bool operator==(const Credential&, const Credential&) = default;
};
// Compact, keys in order; refresh_token and user_token only when present, expires_at always.
std::string credential_text(const Credential& credential);
Result<Credential> parse_credential(std::string_view text);

// The system keyring as the social code sees it: one entry per account key under one service name.
// The three operations are replaceable so that tests can stand in a keyring that fails.
struct CredentialStore {
    std::string service;
    std::function<Result<std::optional<std::string>>(const std::string& service, const std::string& key)> get;
    std::function<Result<void>(const std::string& service, const std::string& key, const std::string& text)> set;
    std::function<void(const std::string& service, const std::string& key)> remove;
};
// The store in the desktop Secret Service.
CredentialStore keyring_credential_store(std::string service);

// Everything platform requests share.
struct SocialNet {
    std::string site_base;  // the web site, no trailing "/"
    std::string graph_version = "v23.0";
    std::string youtube_api = "https://www.googleapis.com";
    std::string youtube_upload = "https://www.googleapis.com/upload";
    std::string youtube_analytics = "https://youtubeanalytics.googleapis.com";
    std::string google_revoke = "https://oauth2.googleapis.com/revoke";
    std::string tiktok_api = "https://open.tiktokapis.com";
    std::string x_api = "https://api.x.com";
    std::string linkedin_api = "https://api.linkedin.com";
    std::string instagram_graph = "https://graph.instagram.com/v23.0";
    std::string facebook_graph = "https://graph.facebook.com/v23.0";
    std::string facebook_video = "https://graph-video.facebook.com/v23.0";
    RetryPolicy policy;
    Transport transport = curl_transport;
    Waits waits = system_waits();
};

// Opens an address in the user's browser; answers at once whether it could.
using Opener = std::function<bool(const std::string& address)>;

// Called with the keys of accounts being disconnected, so that their upload jobs are told to
// cancel and are forgotten. The uploads register it; without one nothing happens.
using AccountsGone = std::function<void(const std::vector<std::string>& keys)>;

// The upload jobs and their live runners (social/uploads/store.hpp).
struct UploadRegistry;
std::shared_ptr<UploadRegistry> new_upload_registry();

struct SocialState {
    std::string folder;        // <data>/social
    std::string uploads_file;  // <data>/social/uploads.json
    std::string thumbs_folder; // <cache>/social-thumbs
    CredentialStore credentials;
    SocialNet net;
    Opener open;
    std::chrono::milliseconds connect_limit = std::chrono::seconds(300);

    // "account list lock": held to read the file the first time and to replace the cached list.
    std::mutex list_lock;
    std::optional<std::vector<Account>> list;
    // "account change lock": held across each read-change-write of the list and its keyring
    // entries, so two changes that finish together are both kept. Taken before the list lock.
    std::mutex change_lock;
    // "renewal map lock": held only to find or make an account's renewal lock.
    std::mutex renewal_map_lock;
    std::map<std::string, std::shared_ptr<std::mutex>> renewal_locks;
    // "accounts-gone lock": guards the registered clean-up of upload jobs.
    std::mutex gone_lock;
    AccountsGone accounts_gone;
    std::shared_ptr<UploadRegistry> uploads = new_upload_registry();
};

// Folders made, keyring service "<app id>.social", the real transport and clock.
void init_social_state(SocialState& state, const std::string& data_dir, const std::string& cache_dir,
                       const std::string& app_identifier, std::string site_base);

std::vector<Account> load_accounts(SocialState& state);
Result<void> save_accounts(SocialState& state, const std::vector<Account>& accounts);
Result<Account> find_account(SocialState& state, const std::string& key);
// Runs a read-change-write of the list under the change lock; `change` may also touch the
// keyring. Its error stops the save.
Result<std::vector<Account>> change_accounts(
    SocialState& state, const std::function<Result<void>(std::vector<Account>&)>& change);

Result<std::optional<Credential>> read_credential(SocialState& state, const std::string& key);
Result<void> store_credential(SocialState& state, const std::string& key, const Credential& credential);
void delete_credential(SocialState& state, const std::string& key);

// The uploads' clean-up of a disconnected account's jobs.
void register_accounts_gone(SocialState& state, AccountsGone hook);

}  // namespace mirvane_lib::social
