// The retry loop is the only place that waits between attempts, and every wait goes through the
// replaceable sleeper, so a paused upload stops at once and tests take no real time.
#include "social/request.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include "core/clock.hpp"
#include "core/form_text.hpp"
#include "core/json_reader.hpp"
#include "core/utf8.hpp"
#include "net/net.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

namespace {

// Answers are held whole in memory, so on_body checks this limit before it appends a piece. A body
// of exactly 64 MiB still fits; one byte more ends the transfer.
constexpr std::size_t kBodyLimit = 64u * 1024 * 1024;
// libcurl's piece of the body per send: larger than its 64 KiB default, so a chunk of several
// mebibytes goes out in fewer calls.
constexpr long kUploadBuffer = 512L * 1024;

// The state of one attempt, which lives on curl_transport's stack while libcurl's callbacks reach
// it through their user pointer. A callback can only tell libcurl to give up, so the flags record
// why it did, and curl_transport reads them before it looks at the curl code. Each attempt starts
// with a fresh one, so read_at and the flags begin clear.
struct Exchange {
    const PlatformRequest* request = nullptr;
    const ControlChannel* control = nullptr;
    std::optional<std::uint16_t> loopback_port;  // test builds: the one stand-in this may reach
    bool refused = false;
    bool stopped = false;
    bool too_long = false;
    // The body as libcurl reads it: how far it has read, and whether it was asked to start over
    // after some of it had gone out.
    std::size_t read_at = 0;
    bool resend_refused = false;
    PlatformAnswer answer;
};

// libcurl calls this with the address it has already resolved and is about to connect to, so the
// rule judges the real destination and not the host name. A name that resolves to a private
// address is caught here even if its URL looks ordinary.
curl_socket_t open_socket(void* data, curlsocktype, struct curl_sockaddr* address) {
    auto* x = static_cast<Exchange*>(data);
    // The site's address is the build's own setting (a site on this computer in development);
    // platforms must be public.
    bool allowed = x->request->to_site || public_socket_address(&address->addr);
    if (!allowed && x->loopback_port && address->family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&address->addr);
        allowed = ntohl(sin->sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(sin->sin_port) == *x->loopback_port;
    }
    if (!allowed) {
        // Without this flag a refused address would look like an ordinary connect failure, which
        // send_with_retries repeats. The flag also outlasts the callback: if libcurl goes on to
        // reach another address of the same host, the request still ends as
        // TransportFailure::other.
        x->refused = true;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket from leaking into a program started by this process during the
    // transfer.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    // The check comes before the append, so the buffer never grows past the limit. Returning a
    // count other than n makes libcurl abort the transfer.
    if (x->answer.body.size() + n > kBodyLimit) {
        x->too_long = true;
        return 0;
    }
    x->answer.body.append(data, n);
    return n;
}

// libcurl hands over one header line at a time, including the status line and the blank line that
// ends the head. Names are stored in lower case, which header_text relies on, and a repeated
// header keeps one entry for each time it came.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each status line starts a new head, so after "100 Continue" and then "200 OK" only the
    // headers of the 200 remain.
    if (line.rfind("HTTP/", 0) == 0) {
        x->answer.headers.clear();  // an interim answer's head came first
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    x->answer.headers.emplace_back(std::move(name), std::string(value));
    return n;
}

// Copies the next piece of the body and moves read_at past it. Once read_at reaches the body's
// size the copy is zero bytes long, and the 0 returned tells libcurl the body is finished.
std::size_t on_read(char* into, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::string& body = x->request->body.str();
    std::size_t n = std::min(size * count, body.size() - x->read_at);
    std::memcpy(into, body.data() + x->read_at, n);
    x->read_at += n;
    return n;
}

// libcurl sends a request again by itself when a kept connection turns out to have died before
// any answer came. Before a byte of the body went out that is the same as a fresh connection; once
// some of it has gone, the platform may hold it, so the attempt ends as a broken-off answer and
// the routine decides what comes next, exactly as on a connection of its own.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* x = static_cast<Exchange*>(user);
    // Only a rewind to the start before anything was read succeeds, and then read_at is already 0
    // and needs no reset. With 300,000 bytes read, the rewind fails and curl_transport reports
    // TransportFailure::receive.
    if (origin != SEEK_SET || offset != 0 || x->read_at != 0) {
        x->resend_refused = true;
        return CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_OK;
}

// libcurl calls this regularly during a transfer, also while no data moves, so a stop request can
// cut off a long upload in the middle. A nonzero return aborts the transfer. With no control
// channel the request can't be stopped this way.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    if (x->control != nullptr && stop_requested(*x->control)) {
        x->stopped = true;
        return 1;
    }
    return 0;
}

// Copies the part into a string, because libcurl allocates the text and it must go back through
// curl_free. A part the URL doesn't have gives nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string out = value;
    curl_free(value);
    return out;
}

// Sorts curl codes by what send_with_retries does with them: timeout, connect, send and receive
// may be tried again, while other ends the request. A certificate that fails verification falls
// under other, so it isn't retried.
TransportFailure failure_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return TransportFailure::timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_SSL_CONNECT_ERROR: return TransportFailure::connect;
        case CURLE_SEND_ERROR: return TransportFailure::send;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING: return TransportFailure::receive;
        default: return TransportFailure::other;
    }
}

// Joins the payload bits of the n-byte UTF-8 character at i. The caller must pass a length that
// stays within the text; the continuation bytes aren't checked here. For example E2 82 AC with n =
// 3 gives 0x2000 | 0x80 | 0x2C = 0x20AC.
std::uint32_t code_point(std::string_view text, std::size_t i, std::size_t n) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + k])); };
    switch (n) {
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        default: return b(0);
    }
}

// Empty text counts as blank, since all_of is true for an empty range.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The result is a view into the caller's text, so that text has to outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A signed integer with at most one leading sign; the whole text must be the number.
std::optional<std::int64_t> signed_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Checking for digits first rejects empty text, a lone sign and a second sign, so "+-5" gives
    // nullopt.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The number is read unsigned so that INT64_MIN can be parsed: its magnitude is one more than
    // INT64_MAX and would not fit a signed value. That one case is returned directly, because it
    // can't be made by negating a positive int64. Larger magnitudes give nullopt.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                       : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Returns a pointer into the object, valid as long as the object is unchanged. Anything that isn't
// an object gives nullptr, so lookups can be chained through answers of unexpected shape. A member
// whose value is JSON null still gives a pointer.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Makes one attempt and never repeats it; waiting and repeating belong to send_with_retries. An
// answer with any HTTP status counts as success here, and a failure means that no complete answer
// was accepted.
Result<PlatformAnswer, TransportFailure> curl_transport(const PlatformRequest& request, const ControlChannel* control) {
    // A line break in a header would begin another header on the wire, and a colon in a name would
    // move where the value starts. Such a request fails before anything is sent, with a failure
    // that isn't retried.
    for (const auto& [name, value] : request.headers)
        if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos)
            return TransportFailure::other;
    CURLU* parsed = curl_url();
    if (parsed == nullptr || curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(parsed);
        return TransportFailure::other;
    }
    Exchange x{.request = &request, .control = control};
    std::string url = request.url;
    std::string scheme = url_part(parsed, CURLUPART_SCHEME).value_or("");
    // Plain http is allowed just for the site, and then only when its URL says so. A platform URL
    // with another scheme fails, because libcurl is limited to https.
    const char* protocols = request.to_site && scheme == "http" ? "http" : "https";
    curl_slist* resolve = nullptr;
#if MIRVANE_TEST_SEAMS
    if (!request.to_site) {
        auto host = url_part(parsed, CURLUPART_HOST);
        if (auto port = host ? net_test_loopback_port(*host) : std::nullopt) {
            std::string port_text = std::to_string(*port);
            curl_url_set(parsed, CURLUPART_SCHEME, "http", 0);
            curl_url_set(parsed, CURLUPART_PORT, port_text.c_str(), 0);
            url = url_part(parsed, CURLUPART_URL).value_or(url);
            // Pins the host name to this computer, so no lookup takes place. The URL keeps the
            // platform's host, so the Host header stays what it would be otherwise.
            resolve = curl_slist_append(resolve, (*host + ":" + port_text + ":127.0.0.1").c_str());
            x.loopback_port = *port;
            protocols = "http";
        }
    }
#endif
    curl_url_cleanup(parsed);

    // The site's requests never share a connection with a platform's: a site on this computer
    // is reached without the connect-time rule.
    KeptConnection* kept = request.to_site ? nullptr : request.connection.get();
    // take() gives nullptr when another request holds the handle or when none could be made. The
    // request then goes ahead on a handle of its own, which is cleaned up at the end instead of
    // being given back.
    CURL* curl = kept != nullptr ? static_cast<CURL*>(kept->take()) : nullptr;
    if (curl != nullptr) {
        // Clears the previous request's options, including callbacks that point at an Exchange
        // that no longer exists. libcurl keeps the live connection through a reset, which is the
        // point of reusing the handle.
        curl_easy_reset(curl);
    } else {
        kept = nullptr;
        curl = curl_easy_init();
    }
    if (curl == nullptr) {
        curl_slist_free_all(resolve);
        return TransportFailure::other;
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    headers = curl_slist_append(headers, "Expect:");
    with_user_agent(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects come back to the caller as answers, so the request's headers are never passed on
    // to a host named by a redirect, and a 308 can be read as an answer of its own.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // The empty string also turns off proxies set in the environment. Through a proxy, open_socket
    // would see the proxy's address and its rule would no longer judge the real destination.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (resolve != nullptr) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
    // libcurl calls the progress function only while NOPROGRESS is off, so without this line a
    // stop request would go unnoticed during a transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // A POST goes through here even with an empty body, so that it states a length of 0. Other
    // methods get a body only if they have one, and a GET never sends one. Where a method such as
    // PUT was set with CUSTOMREQUEST, that name stays on the request line although the transfer is
    // set up as a POST.
    if (request.method != "GET" && (request.method == "POST" || !request.body.empty())) {
        // The body is read from the request's shared bytes as it goes out, never copied whole.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &x);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &x);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    }
    CURLcode code = curl_easy_perform(curl);
    // The status has to be read while the handle is still this request's, before it is given back
    // or cleaned up.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    if (kept != nullptr) {
        // The handle keeps its connection for the next request but nothing of this one's.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
        kept->give_back();
    } else {
        curl_easy_cleanup(curl);
    }
    // The flags come before the curl code, since a callback that aborts leaves only a general code
    // behind. A refused resend is reported as receive, which send_with_retries may repeat with the
    // body read from its start.
    if (x.resend_refused) return TransportFailure::receive;
    if (x.stopped) return TransportFailure::stopped;
    if (x.refused || x.too_long) return TransportFailure::other;
    if (code != CURLE_OK) return failure_of(code);
    x.answer.status = status;
    return std::move(x.answer);
}

// A request without bytes gets a shared empty string, so the reference stays valid and on_read
// needs no special case.
const std::string& RequestBody::str() const {
    static const std::string none;
    return bytes_ ? *bytes_ : none;
}

KeptConnection::~KeptConnection() {
    if (easy_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

// Marks the handle as taken in a single atomic step, so two threads can't both get it. The handle
// is made on first use. If that fails, the mark is cleared so a later call can try again. A caller
// that gets a handle must call give_back; one that gets nullptr must not.
void* KeptConnection::take() {
    if (busy_.exchange(true)) return nullptr;
    if (easy_ == nullptr) easy_ = curl_easy_init();
    if (easy_ == nullptr) busy_ = false;
    return easy_;
}

void KeptConnection::give_back() { busy_ = false; }

Waits system_waits() {
    return Waits{
        .sleep = sleep_unless_stopped,
        .now = [] { return static_cast<std::int64_t>(unix_now()); },
        .jitter = [] {
            std::uint16_t r = 0;
            // getrandom can be interrupted, so it is called until both bytes arrive. Dividing by
            // 65535 makes both 0.0 and 1.0 possible results.
            while (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
            }
            return static_cast<double>(r) / 65535.0;
        },
    };
}

// Decides what send_with_retries does with an answer: retry and rate_limited may wait and repeat,
// the rest go straight back to the caller. 308 counts as ok because YouTube's resumable upload
// uses it to say how much has arrived; other redirects are failures.
StatusClass classify_status(long status) {
    if ((status >= 200 && status <= 299) || status == 308) return StatusClass::ok;
    if (status == 401) return StatusClass::refresh;
    if (status == 408 || status == 500 || status == 502 || status == 503 || status == 504) return StatusClass::retry;
    if (status == 429) return StatusClass::rate_limited;
    return StatusClass::fail;
}

// Doubles the base for each earlier attempt, limits it to the cap, then takes between half and all
// of that. With a base of 1 s, a large cap and n = 3 the full delay is 8 s: jitter 0 gives 4 s,
// 0.5 gives 6 s and 1 gives 8 s.
std::chrono::nanoseconds backoff_delay(const RetryPolicy& policy, int n, double jitter) {
    using ns = std::chrono::nanoseconds;
    const auto base = std::chrono::duration_cast<ns>(policy.base).count();
    const auto cap = std::chrono::duration_cast<ns>(policy.cap).count();
    int shift = std::clamp(n, 0, 20);
    // Compares against the maximum shifted down, so an overflow is found without causing one. A
    // base too large to shift becomes the maximum, which the cap then brings down.
    std::int64_t d = base > (std::numeric_limits<std::int64_t>::max() >> shift) ? std::numeric_limits<std::int64_t>::max()
                                                                                : base << shift;
    d = std::min(d, cap);
    if (!(jitter >= 0.0)) jitter = 0.0;  // NaN too
    jitter = std::min(jitter, 1.0);
    return ns(static_cast<std::int64_t>(static_cast<double>(d) * (0.5 + 0.5 * jitter)));
}

// Days from 1970-01-01 to a date in the Gregorian calendar, negative before it. The year is
// counted from March, so a leap day falls at its end and January and February belong to the year
// before. For 1970-01-01, y is 1969, era 4 and yoe 369: 584388 + 134685 + 92 - 3 + 306 - 719468 =
// 0.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // C++ division rounds toward zero, but years before 0 need rounding down: -1 / 400 must give
    // era -1, so that yoe is 399 and never negative.
    auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    auto floor_mod = [&](std::int64_t a, std::int64_t b) { return a - b * floor_div(a, b); };
    std::int64_t y = month <= 2 ? year - 1 : year;
    std::int64_t era = floor_div(y, 400);
    std::int64_t yoe = y - 400 * era;
    return era * 146097 + 365 * yoe + floor_div(yoe, 4) - floor_div(yoe, 100) +
           floor_div(153 * floor_mod(month + 9, 12) + 2, 5) + day - 1 - 719468;
}

// Seconds to wait from now, never negative. Retry-After is read first, as a number of seconds or
// as an HTTP date; if it is neither, the reset header is read as a time in seconds since 1970.
// With nothing readable the result is nullopt, and send_with_retries picks its own delay.
std::optional<std::int64_t> parse_retry_after(const std::optional<std::string>& retry_after,
                                              const std::optional<std::string>& reset, std::int64_t now) {
    if (retry_after) {
        std::string_view text = trim(*retry_after);
        std::string_view digits = text;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::uint64_t v = 0;
            // A number too large for 64 unsigned bits isn't accepted here and falls through to the
            // other forms. One that fits there but not in int64 is lowered to INT64_MAX.
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            if (ec == std::errc() && end == digits.data() + digits.size())
                return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
        }
        std::vector<std::string_view> parts;
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            std::size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i > start) parts.push_back(text.substr(start, i - start));
        }
        // "Wed, 21 Oct 2015 07:28:00 GMT" splits into six parts: the day is parts[1], the month
        // parts[2], the year parts[3] and the clock parts[4]. The weekday isn't compared with the
        // date. With now 30 seconds before that time the result is 30, and with now after it 0.
        if (parts.size() == 6 && parts[5] == "GMT") {
            static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            auto month = std::find(std::begin(months), std::end(months), parts[2]);
            auto day = signed_number(parts[1]);
            auto year = signed_number(parts[3]);
            std::vector<std::optional<std::int64_t>> hms;
            std::string_view clock = parts[4];
            for (std::size_t from = 0;;) {
                auto colon = clock.find(':', from);
                hms.push_back(signed_number(clock.substr(from, colon == std::string_view::npos ? colon : colon - from)));
                if (colon == std::string_view::npos) break;
                from = colon + 1;
            }
            bool clock_ok = hms.size() == 3 && hms[0] && hms[1] && hms[2];
            if (month != std::end(months) && day && year && clock_ok) {
                std::int64_t m = (month - std::begin(months)) + 1;
                std::int64_t at = days_from_civil(*year, m, *day) * 86400 + *hms[0] * 3600 + *hms[1] * 60 + *hms[2];
                return std::max<std::int64_t>(0, at - now);
            }
        }
    }
    if (reset) {
        if (auto at = signed_number(trim(*reset))) return std::max<std::int64_t>(0, *at - now);
    }
    return std::nullopt;
}

// The name must be in lower case, as on_header stores it. The first match decides: if its value
// holds a byte outside printable ASCII and tab, the result is nullopt, and later headers of the
// same name aren't tried.
std::optional<std::string> header_text(const PlatformAnswer& answer, std::string_view name) {
    for (const auto& [n, value] : answer.headers) {
        if (n != name) continue;
        bool visible = std::all_of(value.begin(), value.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return (u >= 32 && u <= 126) || u == '\t';
        });
        if (!visible) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// Text that isn't JSON becomes a JSON null, so is_token_invalid and error_message_from_json can
// take any body: member finds nothing in a null.
nlohmann::json parse_json_body(std::string_view body) {
    nlohmann::json value = mirvane_lib::read_json(body);
    if (value.is_discarded()) return nullptr;
    return value;
}

// Repeats a step until it gets an answer that needs no retry, runs out of attempts or is stopped.
// When the attempts run out on a status such as 503 or 429, that answer is returned as a success,
// so the caller has to check the status itself. A transport failure ends as a network error
// instead.
Result<PlatformAnswer> send_with_retries(const SocialNet& net, const RequestStep& step, const ControlChannel* control) {
    const RetryPolicy& policy = net.policy;
    int attempts = 0;
    for (;;) {
        if (control != nullptr)
            if (auto stop = stop_requested(*control)) return *stop;
        // The step is called again for each attempt, so it can build a fresh request every time.
        auto sent = net.transport(step(), control);
        ++attempts;
        std::chrono::nanoseconds delay{0};
        if (!sent) {
            TransportFailure failure = sent.error();
            // The control channel is asked again for the precise stop reason. If the request to
            // stop has been withdrawn in the meantime, the result is a plain cancellation.
            if (failure == TransportFailure::stopped)
                return control != nullptr ? stop_requested(*control).value_or(AppError::cancelled()) : AppError::cancelled();
            bool repeatable = failure == TransportFailure::timeout || failure == TransportFailure::connect ||
                              failure == TransportFailure::send || failure == TransportFailure::receive;
            if (!repeatable || attempts >= policy.attempts) return AppError::network();
            // attempts has already counted this try, so the first wait uses n = 0, which is the
            // undoubled base.
            delay = backoff_delay(policy, attempts - 1, net.waits.jitter());
        } else {
            const PlatformAnswer& answer = sent.value();
            switch (classify_status(answer.status)) {
                case StatusClass::retry:
                    if (attempts >= policy.attempts) return std::move(sent).value();
                    delay = backoff_delay(policy, attempts - 1, net.waits.jitter());
                    break;
                case StatusClass::rate_limited: {
                    if (attempts >= policy.attempts) return std::move(sent).value();
                    auto backoff = backoff_delay(policy, attempts - 1, net.waits.jitter());
                    auto server = parse_retry_after(header_text(answer, "retry-after"),
                                                    header_text(answer, "x-rate-limit-reset"), net.waits.now());
                    if (!server) {
                        // Without a time from the platform, a rate limit waits at least four times
                        // the base, longer than the first backoffs of an ordinary failure.
                        delay = std::max<std::chrono::nanoseconds>(backoff, 4 * policy.base);
                    } else if (*server > policy.longest_server_wait) {
                        // A wait beyond the policy's limit isn't slept at all, not even in part;
                        // the 429 goes back at once with attempts left over.
                        return std::move(sent).value();
                    } else {
                        // The server's time is a lower bound, so a wait of 0 seconds still gets
                        // the normal backoff. The limit was checked first because a huge number of
                        // seconds would overflow when turned into nanoseconds.
                        delay = std::max<std::chrono::nanoseconds>(backoff, std::chrono::seconds(*server));
                    }
                    break;
                }
                case StatusClass::ok:
                case StatusClass::refresh:
                case StatusClass::fail: return std::move(sent).value();
            }
        }
        TRY(net.waits.sleep(delay, control));
    }
}

// Recognises an unusable token by the status or by the error shapes platforms put in the body,
// which may come with a status other than 401. The code is compared by type: the number 190
// matches, the text "190" doesn't.
bool is_token_invalid(long status, const nlohmann::json& body) {
    if (status == 401) return true;
    const nlohmann::json* error = member(body, "error");
    if (error == nullptr) return false;
    if (error->is_string()) return error->get<std::string>() == "invalid_grant";
    const nlohmann::json* code = member(*error, "code");
    if (code == nullptr) return false;
    if (code->is_number_integer()) return code->get<std::int64_t>() == 190;
    if (code->is_string()) {
        const std::string text = code->get<std::string>();
        return text == "access_token_invalid" || text == "access_token_expired" || text == "scope_not_authorized";
    }
    return false;
}

// Finds the first usable message in the body and makes it fit to show: control characters removed,
// at most 160 characters, no surrounding space or final full stop.
std::optional<std::string> error_message_from_json(const nlohmann::json& body) {
    auto text_at = [](const nlohmann::json* value) -> std::optional<std::string> {
        if (value == nullptr || !value->is_string()) return std::nullopt;
        std::string text = value->get<std::string>();
        if (blank(text)) return std::nullopt;
        return text;
    };
    const nlohmann::json* error = member(body, "error");
    std::optional<std::string> found;
    const nlohmann::json* first_error = nullptr;
    if (const nlohmann::json* errors = member(body, "errors"); errors != nullptr && errors->is_array() && !errors->empty())
        first_error = &(*errors)[0];
    // The order is the preference, with error_user_msg first. error itself is a candidate because
    // it may be plain text; when it is an object, text_at passes over it and its members have been
    // tried already.
    for (const nlohmann::json* candidate :
         {error ? member(*error, "error_user_msg") : nullptr, error ? member(*error, "message") : nullptr,
          member(body, "error_description"), error, member(body, "message"), member(body, "detail"),
          first_error ? member(*first_error, "message") : nullptr, member(body, "title")}) {
        found = text_at(candidate);
        if (found) break;
    }
    if (!found) return std::nullopt;
    std::string kept;
    std::size_t count = 0;
    // The limit counts characters and not bytes, and whole characters are copied, so a cut never
    // splits a UTF-8 sequence. Dropped control characters don't count towards the 160.
    for (std::size_t i = 0; i < found->size() && count < 160;) {
        std::size_t n = utf8_char_length(*found, i);
        std::uint32_t cp = code_point(*found, i, n);
        if (!(cp < 32 || (cp >= 127 && cp <= 159))) {
            kept.append(*found, i, n);
            ++count;
        }
        i += n;
    }
    std::string out(trim(kept));
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// The token check comes first, so an invalid token asks for a reconnect even when its status is
// 403 or 429. For a 429 the platform's own message isn't shown.
AppError platform_error(Platform platform, long status, const nlohmann::json& body) {
    const std::string name(platform_name(platform));
    if (is_token_invalid(status, body)) return AppError::reconnect(name);
    auto message = error_message_from_json(body);
    if (status == 429) return AppError::platform(name + " asked Mirvane to slow down. Try again in a few minutes.");
    if (status == 403)
        return AppError::platform(message ? name + " didn't allow that: " + *message + "." : name + " didn't allow that.");
    if (message) return AppError::platform(name + " said: " + *message + ".");
    return AppError::platform(name + " didn't accept that (" + std::to_string(status) + ").");
}

// Returns seconds since 1970 in UTC. Fractions of a second are dropped, and a time without a zone
// is taken as UTC.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    text = trim(text);
    if (text.size() < 19) return std::nullopt;
    auto field = [&](std::size_t from, std::size_t length) { return signed_number(text.substr(from, length)); };
    auto year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2), minute = field(14, 2),
         second = field(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    std::string_view rest = text.substr(19);
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    std::int64_t offset = 0;
    if (rest.empty() || rest == "Z" || rest == "z") {
        offset = 0;
    } else if (rest.size() >= 5 && (rest.front() == '+' || rest.front() == '-')) {
        auto hours = signed_number(rest.substr(1, 2));
        // Minutes are read from the end, so "+02:00" and "+0200" both work.
        auto minutes = signed_number(rest.substr(rest.size() - 2));
        if (!hours || !minutes) return std::nullopt;
        std::int64_t sign = rest.front() == '-' ? -1 : 1;
        offset = sign * (*hours * 3600 + *minutes * 60);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted because it says how far local time is ahead of UTC: 12:00:00+02:00
    // becomes 10:00:00 UTC.
    return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

// Adds up the whole-number members of an object. Negative numbers, fractions, text and nested
// values count as 0, as does a value that isn't an object.
std::int64_t sum_json_counts(const nlohmann::json& value) {
    if (!value.is_object()) return 0;
    // A platform's numbers are outside input: the sum stops at the largest count instead of
    // wrapping round to a negative one.
    std::int64_t sum = 0;
    for (const auto& [name, v] : value.items()) {
        std::int64_t n = 0;
        if (v.is_number_unsigned()) n = static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
        else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) n = v.get<std::int64_t>();
        // The comparison is made by subtraction, since sum + n could itself overflow. It relies on
        // neither being negative.
        sum = n > INT64_MAX - sum ? INT64_MAX : sum + n;
    }
    return sum;
}

std::string form_encode(const Pairs& pairs) { return mirvane_lib::form_encode(pairs); }

// Escapes text so that it stays a single part of a path: "a/b" becomes "a%2Fb", its slash 0x2F
// split into the digits 2 and F. Characters beyond ASCII are escaped byte by byte.
std::string path_segment(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // A segment of only dots would still climb the path.
    if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Adds the pairs with whatever separator is missing: "/v" gets "?", "/v?a=1" gets "&", while "/v?"
// and "/v?a=1&" get nothing.
std::string with_query(std::string address, const Pairs& pairs) {
    if (pairs.empty()) return address;
    auto q = address.find('?');
    if (q == std::string::npos) address += '?';
    else if (q + 1 != address.size() && address.back() != '&') address += '&';
    return address + form_encode(pairs);
}

}  // namespace mirvane_lib::social
