// The one road of every platform request of the social code: one attempt over HTTP, the retry loop
// with its backoff and rate-limit waits, and the readings that turn a platform's refusal into the
// sentence the user reads. Blocking; commands call it from the network pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/control.hpp"
#include "social/platform.hpp"

namespace mirvane_lib::social {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The bytes a request sends. Every copy of a request shares them, so a step that hands out a fresh
// request for each attempt copies a pointer, never a video chunk.
class RequestBody {
public:
    RequestBody() = default;
    RequestBody(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    RequestBody(const char* text) : RequestBody(std::string(text)) {}
    const std::string& str() const;
    operator const std::string&() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    const char* data() const { return str().data(); }
    friend bool operator==(const RequestBody& body, std::string_view text) { return std::string_view(body.str()) == text; }
    friend std::ostream& operator<<(std::ostream& out, const RequestBody& body) { return out << body.str(); }

private:
    std::shared_ptr<const std::string> bytes_;
};

// One libcurl handle kept for the requests of one upload run, so that its chunks go over the
// connection the previous request left open instead of a new connection (and handshake) each.
// A connection is checked by the connect-time rule when it is made, so a request that reuses it
// goes only to an address that passed; a request that finds it in use takes a fresh handle.
class KeptConnection {
public:
    KeptConnection() = default;
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;
    ~KeptConnection();

    // The handle, made on first use, or null while another request holds it.
    void* take();
    void give_back();

private:
    void* easy_ = nullptr;  // only the holder of `busy_` touches it
    std::atomic<bool> busy_ = false;
};

// One complete request, built afresh for every attempt.
struct PlatformRequest {
    std::string method = "GET";
    std::string url;
    Pairs headers;
    RequestBody body;
    std::chrono::seconds timeout{30};
    // A request to the maker's web site rather than to a platform: it may be plain http when the
    // site's own base address is (a site on this computer).
    bool to_site = false;
    // The upload run's kept connection, when the request belongs to one; none: a connection of
    // its own, closed with the request.
    std::shared_ptr<KeptConnection> connection;
};

// The whole answer: status, headers (names in lower case, in order) and body.
struct PlatformAnswer {
    long status = 0;
    Pairs headers;
    std::string body;
};

// Why an attempt got no answer.
enum class TransportFailure : std::uint8_t {
    timeout,     // the attempt's time limit passed
    connect,     // the connection could not be made
    send,        // the request could not be sent
    receive,     // the answer broke off
    stopped,     // the upload's control asked to stop while the request was in flight
    other,       // anything else (a refused address, a bad address): not repeated
};

// One attempt. The control is given so that a stop can abort the request in flight.
using Transport = std::function<Result<PlatformAnswer, TransportFailure>(const PlatformRequest&, const ControlChannel*)>;
// The real transport: libcurl, https only (the site may be http when its base is), no
// redirects, 15 s to connect, every connection to a public address.
Result<PlatformAnswer, TransportFailure> curl_transport(const PlatformRequest& request, const ControlChannel* control);

struct RetryPolicy {
    std::chrono::milliseconds base{800};
    std::chrono::milliseconds cap{60'000};
    std::int64_t longest_server_wait = 900;  // seconds
    int attempts = 6;
};

// The clock and the sleeper of the retry loop, replaceable so that tests take no real time.
struct Waits {
    std::function<Result<void>(std::chrono::nanoseconds, const ControlChannel*)> sleep = sleep_unless_stopped;
    std::function<std::int64_t()> now;      // Unix seconds
    std::function<double()> jitter;         // a fresh value in 0..1 per wait
};
Waits system_waits();

enum class StatusClass : std::uint8_t { ok = 0, retry = 1, rate_limited = 2, refresh = 3, fail = 4 };

StatusClass classify_status(long status);
std::chrono::nanoseconds backoff_delay(const RetryPolicy& policy, int n, double jitter);
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
std::optional<std::int64_t> parse_retry_after(const std::optional<std::string>& retry_after,
                                              const std::optional<std::string>& reset, std::int64_t now);
// The header's value when it is visible ASCII and tabs only.
std::optional<std::string> header_text(const PlatformAnswer& answer, std::string_view name);
// The body as one JSON value; null when it is not JSON.
nlohmann::json parse_json_body(std::string_view body);

using RequestStep = std::function<PlatformRequest()>;

struct SocialNet;
// Sends one logical request: repeated after network failures, server errors and rate limits as the
// policy says; a 401 is handed back, never renewed here. A pause or cancel of the control ends it.
Result<PlatformAnswer> send_with_retries(const SocialNet& net, const RequestStep& step,
                                         const ControlChannel* control = nullptr);

bool is_token_invalid(long status, const nlohmann::json& body);
std::optional<std::string> error_message_from_json(const nlohmann::json& body);
AppError platform_error(Platform platform, long status, const nlohmann::json& body);
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
std::int64_t sum_json_counts(const nlohmann::json& value);

// application/x-www-form-urlencoded, a space as "+".
std::string form_encode(const Pairs& pairs);
// One path segment with every byte but the unreserved ones percent-encoded, so an identifier
// that came from outside cannot reach another path.
std::string path_segment(std::string_view text);
// The address with the pairs appended as its query.
std::string with_query(std::string address, const Pairs& pairs);

}  // namespace mirvane_lib::social
