/*
 * Asks the relay site for a credential or a pairing code and turns failures into errors the user
 * can read. relay_code drives the work: it takes the credential held in RelayState, or has
 * link_computer obtain one, and then asks for the code. Both go through relay_request, which
 * reports the status without judging it. The relay loop uses the same credential, so changes to it
 * go through the save and forget functions of the state.
 */
#include "relay/site.hpp"

#include <curl/curl.h>

#include "auth/session.hpp"
#include "core/json_reader.hpp"

namespace mirvane_lib::relay {

namespace {

constexpr long kRequestSeconds = 20;

bool success(long status) { return status >= 200 && status <= 299; }

// Links this computer: its new credential, already kept.
Result<std::string> link_computer(RelayState& state) {
    auto reply = relay_request(state, "POST", "devices", std::nullopt, {}, kRequestSeconds);
    if (!reply) return AppError::offline();
    if (!success(reply->status))
        return AppError::server(relay_site_host(state) + " could not connect this computer just now. Try again in a minute.");
    auto value = mirvane_lib::read_json(reply->body);
    if (!value.is_object()) return AppError::network();
    auto it = value.find("credential");
    if (it == value.end() || !it->is_string()) return AppError::network();
    std::string credential = it->get<std::string>();
    // Saved before the code is requested, so the link stays even if that next request fails.
    save_relay_credential(state, credential);
    return credential;
}

}  // namespace

std::string relay_url(const RelayState& state, std::string_view word) {
    return state.site_base + "/api/relay/" + std::string(word);
}

std::string relay_site_host(const RelayState& state) {
    std::string host;
    CURLU* url = curl_url();
    char* part = nullptr;
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, state.site_base.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK)
        host = part;
    curl_free(part);
    curl_url_cleanup(url);
    return host;
}

std::optional<SiteReply> relay_request(const RelayState& state, const char* method, std::string_view word,
                                       const std::optional<std::string>& credential, const std::string& body,
                                       long seconds) {
    std::vector<std::pair<std::string, std::string>> headers = {{"accept", "application/json"}};
    if (credential) headers.emplace_back("authorization", "Bearer " + *credential);
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    auto answer = auth::http_exchange(state.allow_http, method, relay_url(state, word), headers, body, seconds);
    if (!answer) return std::nullopt;
    return SiteReply{.status = answer->status, .body = std::move(answer->body)};
}

Result<nlohmann::json> relay_code(RelayState& state) {
    // Two attempts allow one relink: a 401 on the first drops the credential, and the second links
    // again. A 401 on both ends in the network error below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<std::string> credential = load_relay_credential(state);
        if (!credential) credential = TRY(link_computer(state));
        auto reply = relay_request(state, "POST", "code", credential, {}, kRequestSeconds);
        if (!reply) return AppError::offline();
        if (reply->status == 401) {
            // The site no longer knows this computer; the next attempt links it afresh.
            forget_relay_credential(state, *credential);
            continue;
        }
        if (!success(reply->status))
            return AppError::server(relay_site_host(state) + " could not make a code just now. Try again in a minute.");
        // Only the parse is checked here, not the shape, so a JSON array or number is passed on
        // too.
        auto value = mirvane_lib::read_json(reply->body);
        if (value.is_discarded()) return AppError::network();
        return value;
    }
    return AppError::network();
}

}  // namespace mirvane_lib::relay
