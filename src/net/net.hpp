// Network helpers for every outgoing request made for media, fonts, pictures and catalogue data:
// one user agent, the link guard, the redirect rule, whole-answer GETs and streaming downloads to
// a partial file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

struct sockaddr;

namespace mirvane_lib {

struct Services;
class JobGuard;

// Fixed addresses this build talks to (the web site's is a build option, see service_base_url).
inline constexpr const char* kFontsourceApiBase = "https://api.fontsource.org/v1/";
inline constexpr const char* kReleaseFeedUrl = "https://api.github.com/repos/quordevelopers/mirvane/releases/latest";

// The maker's web site's base address as this build was configured, without a trailing '/'.
std::string service_base_url();

inline constexpr std::uint64_t kDownloadLimit = 4ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kJsonBodyLimit = 16ull * 1024 * 1024;

// An address that passed the link guard: its normalised text and its lower-case host.
struct PublicLink {
    std::string url;
    std::string host;
};

// The refusal of every address the guard does not pass.
AppError link_refused_error();

// The name rules of the link guard: https, no user or password, port 443 or none, a dotted domain
// name that is not local. Every address that came from outside passes this first.
Result<PublicLink> check_public_link(std::string_view text);

// An address on the build's own web site's origin, exactly: the scheme, host and port of
// service_base_url, with no user or password. Its normalised text (without fragment), else none.
std::optional<std::string> site_origin_address(std::string_view text);

// An address a stock file or preview may be fetched from, and how.
struct StockLink {
    std::string url;             // normalised
    bool build_address = false;  // on the build's own origin, sent as DownloadRequest::build_address
};

// The guard of stock files and previews: an address that passes check_public_link, or else one
// on the build's own web site's origin, which names its own music there (a local build's site is
// plain http on the loopback address). Every other address is refused as check_public_link does.
Result<StockLink> check_stock_link(std::string_view text);

// The connect-time rule: false for loopback, private, link-local, shared (CGNAT), unique-local,
// multicast, unspecified and reserved addresses, including IPv4 addresses carried in IPv6 forms.
// Every connection of every hop is checked, so a public name that resolves to a private address
// is refused too.
bool public_socket_address(const struct sockaddr* address);

// The normalised address when `text` is the stock search of the build's own web site (its base
// address followed by "/api/stock", then the end, '?' or '/'). http_get_json reads such an address
// without the link guard, on whatever scheme and host the build names, and follows no redirect.
std::optional<std::string> site_stock_address(std::string_view text);

// Whether `url` (normalised) is one of the JSON services that http_get_json may read.
bool json_service_allowed(const std::string& url);

// Sets the program's user agent on a libcurl easy handle (for the clients other subsystems build).
void with_user_agent(void* curl_easy);
// Turns every proxy off on a libcurl easy handle, those named in the environment (http_proxy,
// https_proxy, all_proxy) included: requests that carry passwords, tokens or a checked address go
// straight to their server.
void without_proxy(void* curl_easy);

// A GET through the shared client: user agent, 10 s connect time-out, at most four redirects,
// each to an address that passes the guard, every connection checked at connect time.
struct HttpGet {
    std::string url;  // checked again with check_public_link before anything is sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::chrono::milliseconds> timeout;  // for the whole request, redirects included
    std::uint64_t body_limit = kJsonBodyLimit;          // a longer body gives too_big
    // An address this build was configured with (or one on its origin, checked by the caller):
    // sent as it stands, plain http included, without the link guard, and no redirect is followed.
    bool build_address = false;
};
struct HttpReply {
    long status = 0;
    std::string body;
    std::string final_url;
};
// Blocking; run it on the blocking pool.
Result<HttpReply> http_get(const HttpGet& request);

// The answer of http_get_json.
struct HttpJsonReply {
    long status = 0;
    nlohmann::json body;  // null when the answer is not JSON
};
nlohmann::ordered_json http_json_reply_to_json(const HttpJsonReply& reply);
// The body of http_get_json, blocking.
Result<HttpJsonReply> http_get_json_blocking(const std::string& url);

// The partial file of a download: the target with its extension replaced by "mirvane-part".
std::string partial_path(const std::string& target);

// A streaming download into the partial file, renamed over `target` when complete.
struct DownloadRequest {
    std::optional<std::string> transfer_id;  // progress events are sent only with an id
    std::string url;
    std::string target;
    const JobGuard* cancel = nullptr;  // the receiving side of the job's cancel signal, if any
    std::uint64_t limit = kDownloadLimit;
    bool build_address = false;  // as HttpGet::build_address
};
// Runs the transfer on the blocking pool; `app.emit` gets the transfer-progress events.
asio::awaitable<Result<void>> download_to_file(Services& app, DownloadRequest request);
// The same transfer, blocking, with progress sent through `progress(done, total)`.
Result<void> download_to_file_blocking(const DownloadRequest& request,
                                       const std::function<void(std::uint64_t, std::uint64_t)>& progress);

// When to send transfer-progress after a written piece.
bool progress_due(std::uint64_t done, std::uint64_t expected, std::uint64_t last_sent);

#if MIRVANE_TEST_SEAMS
// Test builds only: requests to these host names go over plain HTTP to 127.0.0.1 on the given
// port, and only those connections may reach the loopback address. `resolve` entries
// ("host:port:address") pin names to addresses so the connect-time rule can be exercised.
struct NetTestSeam {
    std::map<std::string, std::uint16_t> loopback_hosts;
    std::vector<std::string> resolve;
    // When set, service_base_url answers this instead of the built-in address.
    std::string site_base;
};
void set_net_test_seam(NetTestSeam seam);
// The stand-in's port for a host name, for clients of their own that follow the same seam.
std::optional<std::uint16_t> net_test_loopback_port(const std::string& host);
#endif

}  // namespace mirvane_lib
