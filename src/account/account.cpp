// None of these steps judges an email address, password or name: the site does, and its refusal
// reaches the user in the site's own words.
#include "account/account.hpp"

#include <fstream>
#include <sstream>

#include "account/device.hpp"
#include "core/json_reader.hpp"

namespace mirvane_lib::account {

namespace {

constexpr long kConfigSeconds = 8;
constexpr long kDeleteSeconds = 20;

std::string trim(const std::string& text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::optional<nlohmann::json> read_json_file(const std::string& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    auto value = mirvane_lib::read_json(*text);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// A member that is absent or null reads as nothing; any other type spoils the record.
bool optional_text(const nlohmann::json& object, const char* name, std::optional<std::string>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<auth::User> read_profile(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto sub = value.find("sub");
    if (sub == value.end() || !sub->is_string()) return std::nullopt;
    auth::User user{.sub = sub->get<std::string>(), .name = {}, .email = {}, .picture = {}};
    if (!optional_text(value, "name", user.name) || !optional_text(value, "email", user.email) ||
        !optional_text(value, "picture", user.picture))
        return std::nullopt;
    return user;
}

// A failure to read the profile only means there is none to fill in from.
std::optional<auth::User> profile_or_none(const std::string& data_dir) {
    auto profile = read_account_file(data_dir);
    return profile.ok() ? std::move(profile).value() : std::nullopt;
}

}  // namespace

Result<std::optional<auth::User>> read_account_file(const std::string& data_dir) {
    auto token = TRY(auth::load_refresh_token());
    if (!token) return std::optional<auth::User>();
    auto value = read_json_file(data_dir + "/account.json");
    if (!value) return std::optional<auth::User>();
    return read_profile(*value);
}

Result<nlohmann::ordered_json> restore_session(AccountState& state, const std::string& data_dir) {
    auto token = TRY(load_session_token());
    if (!token) return nlohmann::ordered_json(nullptr);
    auto value = read_json_file(state.account_file);
    if (!value) return nlohmann::ordered_json(nullptr);
    auto user = read_account_user(*value);
    if (!user) return nlohmann::ordered_json(nullptr);
    return account_ui_json(profile_or_none(data_dir), *user);
}

Result<nlohmann::ordered_json> account_password(AccountState& state, const std::string& data_dir,
                                                const PasswordSignIn& request) {
    DeviceIdentity device = TRY(device_identity(data_dir));
    // The password goes as typed: blanks around it may be part of it.
    nlohmann::ordered_json body = {{"device", device.name},
                                   {"deviceId", device.id},
                                   {"email", trim(request.email)},
                                   {"name", trim(request.name.value_or(""))},
                                   {"password", request.password}};
    // The token an earlier sign-in on this computer was given; without one (or an unusable
    // keyring) the sign-in is judged like any other.
    if (auto token = load_device_token(); token.ok() && token.value() && !token.value()->empty())
        body["deviceToken"] = *token.value();
    auto answer = account_post(state, request.signup ? "signup" : "login", body);
    if (!answer) {
        if (answer.error().kind == ErrorKind::signed_out)
            return AppError::sign_in("That email and password do not match.");
        return std::move(answer).error();
    }
    Session session = TRY(read_session(*answer));
    AccountUser user = TRY(save_session(state, session));
    return account_ui_json(std::nullopt, user);
}

Result<void> account_forgot(AccountState& state, const std::string& email) {
    TRY(account_post(state, "forgot", nlohmann::ordered_json{{"email", trim(email)}}));
    return {};
}

Result<nlohmann::json> account_config(AccountState& state) {
    auto answer = auth::http_exchange(state.allow_http, "GET", account_url(state, "config"),
                                      {{"accept", "application/json"}}, {}, kConfigSeconds);
    if (!answer) return AppError::offline();
    // The document is passed on whatever the status: the site may explain itself in it.
    auto value = mirvane_lib::read_json(answer->body);
    if (value.is_discarded()) return AppError::network();
    return value;
}

Result<nlohmann::ordered_json> account_check(AccountState& state, const std::string& data_dir) {
    AccountUser user = TRY(refresh_session(state));
    return account_ui_json(profile_or_none(data_dir), user);
}

Result<void> account_delete(AccountState& state, auth::SignInState& signin) {
    std::string token = TRY(fresh_access_token(state));
    auto answer = auth::http_exchange(state.allow_http, "DELETE", account_url(state, "me"),
                                      {{"authorization", "Bearer " + token}}, {}, kDeleteSeconds);
    if (!answer) return AppError::offline();
    // A 401 means the site no longer knows this session: the local sign-out happens all the same.
    if ((answer->status >= 200 && answer->status <= 299) || answer->status == 401) {
        forget_session(state);
        auth::revoke_session(signin);
        return {};
    }
    return AppError::server(site_host(state) + " could not delete the account just now. Try again in a minute.");
}

void sign_out(AccountState& state, auth::SignInState& signin) {
    auto token = load_session_token();
    if (token.ok() && token->has_value())
        (void)account_post(state, "logout", nlohmann::ordered_json{{"refreshToken", **token}});
    forget_session(state);
    auth::revoke_session(signin);
}

Result<nlohmann::ordered_json> device_info(const std::string& data_dir) {
    DeviceIdentity device = TRY(device_identity(data_dir));
    return nlohmann::ordered_json{{"deviceId", device.id}, {"name", device.name}, {"platform", device.platform}};
}

Result<nlohmann::ordered_json> sign_in_account(AccountState& state, auth::SignInState& signin,
                                               const auth::BrowserSignIn& browser) {
    auth::SignedIn done = TRY(auth::browser_sign_in(signin, browser));
    DeviceIdentity device = TRY(device_identity(signin.data_dir));
    auto traded = [&]() -> Result<AccountUser> {
        auto answer = TRY(account_post(state, "dorvenix",
                                       nlohmann::ordered_json{{"device", device.name},
                                                              {"deviceId", device.id},
                                                              {"idToken", done.id_token}}));
        Session session = TRY(read_session(answer));
        return save_session(state, session);
    }();
    if (!traded) {
        // Half a sign-in would leave the drive usable while the account screens say signed out.
        auth::revoke_session(signin);
        return std::move(traded).error();
    }
    return account_ui_json(done.user, *traded);
}

}  // namespace mirvane_lib::account
