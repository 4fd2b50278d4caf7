/*
 * Decides which web addresses the program may reach and runs its GET requests through curl, into
 * memory or to disk. An address is checked as text first, then run_chain requests it hop by hop,
 * while callbacks check the address of each socket and decide from the head what the body is for.
 * Callbacks can only abort by their return value, so they record the reason in a shared Transfer,
 * which run_chain turns into an error or a final status. Addresses of the build's own site skip
 * the public-address check, and their redirects are returned as answers.
 */
#include "net/net.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/atomic.hpp"
#include "core/dispatcher.hpp"
#include "core/jobs.hpp"
#include "core/json_reader.hpp"
#include "core/runtime.hpp"

#include <asio.hpp>

#ifndef MIRVANE_SITE_URL
#define MIRVANE_SITE_URL "https://mirvane.app"
#endif

namespace mirvane_lib {

namespace {
// What every request of ours says it comes from.
constexpr const char* kUserAgent = "Mirvane/" MIRVANE_VERSION;
}  // namespace

#if MIRVANE_TEST_SEAMS
namespace {
std::mutex site_seam_lock;
std::string site_seam;  // guarded by site_seam_lock; empty: the built-in address
}  // namespace
#endif

// Trailing slashes are stripped so that callers can append "/api/stock" and get exactly one slash,
// whatever form the build option or the test seam has. The seam is read on each call, so a test
// may change it between requests.
std::string service_base_url() {
    std::string base = MIRVANE_SITE_URL;
#if MIRVANE_TEST_SEAMS
    {
        std::lock_guard guard(site_seam_lock);
        if (!site_seam.empty()) base = site_seam;
    }
#endif
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

AppError link_refused_error() { return AppError::invalid("That link isn't allowed."); }

namespace {

// libcurl wants its global set-up done before other use. The functions here that start using curl
// call this first; call_once makes concurrent first callers wait until the set-up has finished.
void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one curl URL handle for the length of a scope. The handle is null when curl could not
// allocate it. Don't copy this struct: both copies would free the same handle.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    // Gives nothing both when the part is absent and when it can't be produced, which is why
    // callers can test for a user name or an explicit port by presence alone. The text is copied
    // into a string because curl's own buffer has to go back through curl_free.
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A label that a URL parser would read as part of an IPv4 address (decimal, octal or hex).
bool numeric_label(std::string_view label) {
    // An empty label is not a number, but "0x" with nothing after it is: the digit loop below then
    // has nothing to reject. "127" and "0x7f" count as numeric, "7f" does not, because without the
    // prefix only decimal digits pass.
    if (label.empty()) return false;
    std::string_view digits = label;
    bool hex = false;
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        digits = label.substr(2);
        hex = true;
    }
    for (char c : digits) {
        bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

#if MIRVANE_TEST_SEAMS
std::mutex seam_lock;
// Guarded by seam_lock. run_chain reads it once per hop, so a change takes effect from the next
// hop on.
NetTestSeam seam;
#endif

}  // namespace

#if MIRVANE_TEST_SEAMS
// The site address has a lock of its own, and the first guard is released before the second is
// taken, so the two are not held together. The address must be copied out before s is moved from.
void set_net_test_seam(NetTestSeam s) {
    {
        std::lock_guard guard(site_seam_lock);
        site_seam = s.site_base;
    }
    std::lock_guard guard(seam_lock);
    seam = std::move(s);
}

std::optional<std::uint16_t> net_test_loopback_port(const std::string& host) {
    std::lock_guard guard(seam_lock);
    auto it = seam.loopback_hosts.find(host);
    if (it == seam.loopback_hosts.end()) return std::nullopt;
    return it->second;
}
#endif

// Accepts an https address on port 443 with a dotted host name, and returns it in curl's
// normalised form. It judges the text alone and looks nothing up; open_socket judges the numeric
// address when the connection is made. Both are needed, since an ordinary name can resolve to a
// private address.
Result<PublicLink> check_public_link(std::string_view text) {
    curl_init_once();
    if (text.size() > 4096) return link_refused_error();
    UrlHandle url;
    if (url.h == nullptr) return link_refused_error();
    std::string owned(text);
    // curl takes a C string and would stop at the first zero byte, so the address checked would be
    // shorter than the text that was given.
    if (owned.find('\0') != std::string::npos) return link_refused_error();
    if (curl_url_set(url.h, CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return link_refused_error();
    auto scheme = url.get(CURLUPART_SCHEME);
    if (!scheme || *scheme != "https") return link_refused_error();
    if (url.get(CURLUPART_USER) || url.get(CURLUPART_PASSWORD)) return link_refused_error();
    // The port is present only when the text spells it out. An explicit 443 is removed, so that
    // the address with it and the address without it come out the same.
    if (auto port = url.get(CURLUPART_PORT)) {
        if (*port != "443") return link_refused_error();
        curl_url_set(url.h, CURLUPART_PORT, nullptr, 0);
    }
    // Punycode turns an international name into plain ASCII before the character check below. A
    // leading '[' marks an IPv6 literal, which is refused like the IPv4 literals further down.
    auto raw_host = url.get(CURLUPART_HOST, CURLU_PUNYCODE);
    if (!raw_host || raw_host->empty() || raw_host->front() == '[') return link_refused_error();
    std::string host = *raw_host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return link_refused_error();
    // The checks run on the name without its trailing dots, because "localhost." names the same
    // host as "localhost". The returned url keeps the dots; the returned host does not.
    std::string bare = host;
    while (!bare.empty() && bare.back() == '.') bare.pop_back();
    if (bare.empty()) return link_refused_error();
    in_addr v4{};
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return link_refused_error();
    // A name whose last label is a number is an IPv4 address in one of the older spellings.
    std::string_view last = bare;
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
    // For example "127.1" ends in the label "1", and "0x7f000001" has no dot, so the whole of it
    // is the last label. inet_pton accepts neither form, so the test above lets both through to
    // here.
    if (numeric_label(last)) return link_refused_error();
    if (bare == "localhost" || bare.find('.') == std::string::npos) return link_refused_error();
    // Each suffix starts with a dot, so "printer.local" is refused while "mylocal.example" is not.
    // A bare "local" has already failed the test for a dot.
    for (std::string_view suffix : {".local", ".localhost", ".internal", ".lan", ".home", ".arpa"})
        if (ends_with(bare, suffix)) return link_refused_error();
    // Writes the lower-case punycode host back, so that the address returned carries the same host
    // that was checked.
    if (curl_url_set(url.h, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return link_refused_error();
    auto normalised = url.get(CURLUPART_URL);
    if (!normalised) return link_refused_error();
    return PublicLink{.url = *normalised, .host = bare};
}

namespace {

bool public_v4(std::uint32_t a) {  // host byte order
    auto in = [a](std::uint32_t net, int bits) {
        // Shifting a 32-bit value by 32 is undefined in C++, so a prefix of 0 bits gets its mask
        // separately.
        std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (a & mask) == net;
    };
    if (in(0x00000000, 8)) return false;   // "this network", unspecified
    if (in(0x0a000000, 8)) return false;   // private
    if (in(0x64400000, 10)) return false;  // shared address space (CGNAT)
    if (in(0x7f000000, 8)) return false;   // loopback
    if (in(0xa9fe0000, 16)) return false;  // link-local
    if (in(0xac100000, 12)) return false;  // private
    if (in(0xc0a80000, 16)) return false;  // private
    if (in(0xe0000000, 4)) return false;   // multicast
    if (in(0xf0000000, 4)) return false;   // reserved and broadcast
    return true;
}

}  // namespace

// The connect-time half of the guard, used by open_socket. A null address and families other than
// IPv4 and IPv6 count as not public, so a kind of address not handled here is refused.
bool public_socket_address(const struct sockaddr* address) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
        return public_v4(ntohl(sin->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(address);
        const std::uint8_t* b = sin6->sin6_addr.s6_addr;
        // Reads four bytes in network order as a host-order number, the form public_v4 expects.
        // IPv6 forms that carry an IPv4 address are judged by that inner address, otherwise a
        // private one could be reached through its IPv6 spelling.
        auto embedded_v4 = [b](int at) {
            return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                   (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
        };
        static const std::uint8_t zero[16] = {};
        if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
        if (std::memcmp(b, zero, 10) == 0 && b[10] == 0xff && b[11] == 0xff)  // IPv4-mapped
            return public_v4(embedded_v4(12));
        if (std::memcmp(b, zero, 12) == 0) return false;  // IPv4-compatible (deprecated)
        if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b &&
            std::memcmp(b + 4, zero, 8) == 0)  // NAT64
            return public_v4(embedded_v4(12));
        if (b[0] == 0x20 && b[1] == 0x02) return public_v4(embedded_v4(2));  // 6to4
        if ((b[0] & 0xfe) == 0xfc) return false;                             // unique-local
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;             // link-local
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;             // site-local (old)
        if (b[0] == 0xff) return false;                                      // multicast
        return true;
    }
    return false;
}

// Returns the normalised address if it is the stock path of the build's site or lies below it, and
// nothing otherwise. It may be plain http or loopback when the build's address is, which
// check_public_link would refuse.
std::optional<std::string> site_stock_address(std::string_view text) {
    curl_init_once();
    if (text.size() > 4096 || text.find('\0') != std::string_view::npos) return std::nullopt;
    // Both sides go through the same parser, so dot segments, case and default ports cannot make
    // an address look like the stock path while naming another.
    auto normalise = [](const std::string& raw) -> std::optional<std::string> {
        UrlHandle url;
        if (url.h == nullptr || curl_url_set(url.h, CURLUPART_URL, raw.c_str(), 0) != CURLUE_OK) return std::nullopt;
        if (url.get(CURLUPART_USER) || url.get(CURLUPART_PASSWORD)) return std::nullopt;
        // The fragment is not sent to a server, so it is dropped from the address that is
        // returned.
        curl_url_set(url.h, CURLUPART_FRAGMENT, nullptr, 0);
        return url.get(CURLUPART_URL);
    };
    auto prefix = normalise(service_base_url() + "/api/stock");
    auto address = normalise(std::string(text));
    if (!prefix || !address || address->compare(0, prefix->size(), *prefix) != 0) return std::nullopt;
    // The prefix must end at a path boundary: "/api/stock", "/api/stock?q=a" and "/api/stock/x"
    // pass, while "/api/stockroom" has 'r' as its next character and does not.
    if (address->size() > prefix->size()) {
        char next = (*address)[prefix->size()];
        if (next != '?' && next != '/') return std::nullopt;
    }
    auto scheme = address->substr(0, address->find(':'));
    if (scheme != "https" && scheme != "http") return std::nullopt;
    return address;
}

// Accepts any path on the build's own site, where site_stock_address accepts only the stock path.
// Scheme, host and port must all agree; the returned address is normalised and has no fragment.
std::optional<std::string> site_origin_address(std::string_view text) {
    curl_init_once();
    if (text.size() > 4096 || text.find('\0') != std::string_view::npos) return std::nullopt;
    struct Origin {
        std::string scheme, host, port, url;
    };
    // Both sides go through the same parser, so case and default ports compare as they mean.
    auto origin_of = [](const std::string& raw) -> std::optional<Origin> {
        UrlHandle url;
        if (url.h == nullptr || curl_url_set(url.h, CURLUPART_URL, raw.c_str(), 0) != CURLUE_OK) return std::nullopt;
        if (url.get(CURLUPART_USER) || url.get(CURLUPART_PASSWORD)) return std::nullopt;
        auto scheme = url.get(CURLUPART_SCHEME);
        auto host = url.get(CURLUPART_HOST);
        // Asks for the scheme's default when no port is written, so an https address without a
        // port and one with ":443" both compare as "443".
        auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
        if (!scheme || !host || host->empty() || !port) return std::nullopt;
        if (*scheme != "https" && *scheme != "http") return std::nullopt;
        curl_url_set(url.h, CURLUPART_FRAGMENT, nullptr, 0);
        auto text = url.get(CURLUPART_URL);
        if (!text) return std::nullopt;
        std::string lower = *host;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return Origin{.scheme = *scheme, .host = std::move(lower), .port = *port, .url = *text};
    };
    auto site = origin_of(service_base_url());
    auto address = origin_of(std::string(text));
    if (!site || !address) return std::nullopt;
    if (address->scheme != site->scheme || address->host != site->host || address->port != site->port)
        return std::nullopt;
    return address->url;
}

// The public check comes first, so build_address is true only for an address that fails it and
// still lies on the build's own site, such as a local build's loopback address. When both checks
// fail, the error is the one from the public check.
Result<StockLink> check_stock_link(std::string_view text) {
    auto checked = check_public_link(text);
    if (checked.ok()) return StockLink{.url = std::move(checked->url), .build_address = false};
    if (auto own = site_origin_address(text)) return StockLink{.url = std::move(*own), .build_address = true};
    return std::move(checked).error();
}

// Compares text only, so it needs an already normalised address; http_get_json_blocking passes the
// one check_public_link returned. A prefix ending in '/' admits whatever follows it. Any other
// prefix must be the whole address or be followed by '?' or '/', so a longer name that merely
// starts the same is not admitted.
bool json_service_allowed(const std::string& url) {
    const std::string allowed[] = {service_base_url() + "/api/stock", kFontsourceApiBase, kReleaseFeedUrl};
    for (const std::string& prefix : allowed) {
        if (url.compare(0, prefix.size(), prefix) != 0) continue;
        if (prefix.back() == '/') return true;
        if (url.size() == prefix.size()) return true;
        char next = url[prefix.size()];
        if (next == '?' || next == '/') return true;
    }
    return false;
}

// Replaces the extension of the last path component: "/a/clip.mp4" gives "/a/clip.mirvane-part".
// With "/a.b/clip" the last dot belongs to the folder and lies before the name, so the suffix is
// appended instead. The result stays in the target's folder.
std::string partial_path(const std::string& target) {
    auto slash = target.rfind('/');
    std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    auto dot = target.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name_start) return target + ".mirvane-part";
    return target.substr(0, dot) + ".mirvane-part";
}

// Limits progress events to about one per hundredth of the download, but at least 262144 bytes
// apart. For 419430400 expected bytes the step is 104857600 / 25 = 4194304. With an unknown
// length, expected is 0 and every call is due; the last byte of a known length is due as well.
bool progress_due(std::uint64_t done, std::uint64_t expected, std::uint64_t last_sent) {
    std::uint64_t total = std::max(expected, done);
    if (done >= expected) return true;
    std::uint64_t step = std::max<std::uint64_t>(262144, (total / 4) / 25);
    return done - last_sent >= step;
}

namespace {

// What one transfer (all its hops) shares with curl's callbacks.
struct Transfer {
    // Connect-time guard.
    bool refused = false;
    // Turns off the public-address test in open_socket for this hop.
    bool site = false;  // the build's own web site, on whatever address it was built with
    std::optional<std::uint16_t> loopback_port;  // test builds only

    // Body handling.
    enum class Mode { buffer, file } mode = Mode::buffer;
    // Borrowed from run_chain's handle for the current hop, and valid only while that hop runs.
    CURL* easy = nullptr;
    bool head_seen = false;
    bool hop_is_redirect = false;
    // The hop being run: its address, its number in the chain and whether redirects are answers.
    std::string hop_url;
    int hop_number = 0;
    bool redirects_final = false;
    // The address the current redirect leads to, decided once its head is in; its body is then
    // not read at all (the connection is closed at its first byte).
    std::optional<std::string> next_url;
    bool body_skipped = false;
    std::string body;
    // Largest body accepted, in bytes, for either mode. A body of exactly this size still passes.
    std::uint64_t limit = kJsonBodyLimit;
    bool over_limit = false;

    // Streaming download.
    std::function<Result<void>(std::uint64_t expected)> begin_file;  // opens the partial file
    bool file_begun = false;
    // Opened by begin_file and written by on_body. download_to_file_blocking closes it, on success
    // and on failure; -1 means there is none to close.
    int fd = -1;
    std::uint64_t expected = 0;
    std::uint64_t done = 0;
    std::uint64_t last_sent = 0;
    const JobGuard* cancel = nullptr;
    bool cancelled = false;
    // Kept here because curl reports only that a callback refused the data; run_chain returns this
    // error in place of curl's.
    std::optional<AppError> stop;  // a failure found inside a callback
    const std::function<void(std::uint64_t, std::uint64_t)>* progress = nullptr;
};

curl_socket_t open_socket(void* data, curlsocktype, struct curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(data);
    bool allowed = t->site || public_socket_address(&address->addr);
#if MIRVANE_TEST_SEAMS
    if (!allowed && t->loopback_port && address->family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&address->addr);
        allowed = ntohl(sin->sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(sin->sin_port) == *t->loopback_port;
    }
#endif
    if (!allowed) {
        t->refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

// Where a redirect answer of hop `number` (counted from 1) leads: an address that passes the guard,
// or none when the redirect is the final answer (no Location, a bad one, a refused address, or the
// fourth redirect already followed).
std::optional<std::string> redirect_target(CURL* easy, const std::string& url, int number) {
    struct curl_header* location = nullptr;
    if (curl_easy_header(easy, "location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK || location == nullptr)
        return std::nullopt;
    auto next = resolve_location(url, location->value);
    // Hop 5 is the request made for the fourth redirect, so its own redirect is not followed and a
    // chain makes at most five requests.
    if (!next || number > 4) return std::nullopt;
    auto checked = check_public_link(*next);
    if (!checked.ok()) return std::nullopt;
    return checked->url;
}

// The answer's head is complete: decide what its body is for. False stops the transfer.
bool on_head(Transfer* t) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // head_seen stays false here, so the blank line that ends the real head calls this function
    // again.
    if (status >= 100 && status < 200) return true;  // an interim answer; the real head follows
    t->head_seen = true;
    t->hop_is_redirect = redirect_status(status);
    // Has to happen before the first body byte, since on_body uses next_url to decide whether to
    // read the redirect's body.
    if (t->hop_is_redirect && !t->redirects_final) t->next_url = redirect_target(t->easy, t->hop_url, t->hop_number);
    if (t->mode != Transfer::Mode::file || t->hop_is_redirect) return true;
    // Returning false makes on_header return 0, and curl ends with a write error. For a 404,
    // run_chain sees that error with a file-mode status outside 200 to 299 and returns the 404 as
    // the final answer, so no file is created for an error page.
    if (status < 200 || status > 299) return false;  // the caller reports the status
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl gives -1 when the server states no length; 0 stands for unknown from here on.
    t->expected = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    auto begun = t->begin_file(t->expected);
    if (!begun.ok()) {
        t->stop = begun.error();
        return false;
    }
    t->file_begun = true;
    return true;
}

// curl passes one header line per call, and the empty line marks the end of the head. Returning
// anything other than n aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (blank && !on_head(t)) return 0;
    return n;
}

// Takes each piece of the body as it arrives. Returning 0 for a piece that has bytes aborts the
// transfer, so each such return first leaves its reason in the Transfer, except when on_head has
// already decided it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->head_seen && !on_head(t)) return 0;
    // A redirect that is followed, or any redirect of a download (whose caller reports only the
    // status), needs no body: a server could send gigabytes of it.
    if (t->hop_is_redirect && (t->next_url || t->mode == Transfer::Mode::file)) {
        t->body_skipped = true;
        return 0;
    }
    if (t->mode == Transfer::Mode::buffer) {
        // A redirect's own body is kept only when it is the final answer.
        if (t->body.size() + n > t->limit) {
            t->over_limit = true;
            return 0;
        }
        t->body.append(data, n);
        return n;
    }
    if (t->cancel != nullptr && t->cancel->cancelled()) {
        t->cancelled = true;
        return 0;
    }
    // Counted before writing, so a piece that would pass the limit is not written. This also stops
    // a server that stated no length, or too small a one.
    t->done += n;
    if (t->done > t->limit) {
        t->over_limit = true;
        return 0;
    }
    std::size_t written = 0;
    while (written < n) {
        // write may take only part of the data, so the loop goes on from where it stopped, and an
        // interrupted call is repeated. A result of 0 is treated as a full disk, as repeating it
        // could loop for ever.
        ssize_t w = ::write(t->fd, data + written, n - written);
        if (w < 0) {
            if (errno == EINTR) continue;
            t->stop = io_error(errno);
            return 0;
        }
        if (w == 0) {
            t->stop = io_error(ENOSPC);
            return 0;
        }
        written += static_cast<std::size_t>(w);
    }
    // The total reported is never below done: if the length is unknown or was understated, both
    // numbers are equal.
    if (t->progress != nullptr && *t->progress && progress_due(t->done, t->expected, t->last_sent)) {
        (*t->progress)(t->done, std::max(t->expected, t->done));
        t->last_sent = t->done;
    }
    return n;
}

// curl calls this at intervals even when no data arrives, so a stalled download can still be
// cancelled. A non-zero result aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel != nullptr && t->cancel->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// Owns a request handle and the two lists given to it. curl does not copy such lists, so they have
// to live until the transfer is over; keeping them together ensures that.
struct EasyHandle {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);
        if (h != nullptr) curl_easy_cleanup(h);
    }
};

// Resolves a Location header against the address that answered with it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    UrlHandle url;
    if (url.h == nullptr) return std::nullopt;
    if (curl_url_set(url.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Setting an address on a handle that already has one resolves it against the first: base path
    // "/a/b" with location "c" gives "/a/c". A full address replaces the base.
    if (curl_url_set(url.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return url.get(CURLUPART_URL);
}

struct HopOptions {
    const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
    // Covers the whole chain of hops, not each one. Without it only connecting has a time limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The build's own web site: its scheme and address are trusted as they stand, and its
    // redirects are answers, never followed.
    bool site = false;
};

struct FinalAnswer {
    long status = 0;
    std::string url;
};

// Runs the chain of hops. Each hop is one request of a fresh handle with every connection
// checked; redirects are followed here rather than by curl so that each new address passes the
// guard first. Returns the final answer's status (a redirect that is not followed is final).
Result<FinalAnswer> run_chain(const std::string& first_url, Transfer& t, const HopOptions& options) {
    curl_init_once();
    std::string url = first_url;
    int requested = 0;
    for (;;) {
        EasyHandle easy;
        if (easy.h == nullptr) return AppError::network();
        ++requested;
        t.easy = easy.h;
        // These fields describe a single hop and must be cleared, or the last redirect's decision
        // would be applied to the next answer. The limit, the file and its counters belong to the
        // whole transfer and are left alone.
        t.head_seen = false;
        t.hop_is_redirect = false;
        t.hop_url = url;
        t.hop_number = requested;
        t.redirects_final = options.site;
        t.next_url.reset();
        t.body_skipped = false;
        t.body.clear();
        t.refused = false;
        t.loopback_port.reset();

        std::string request_url = url;
        const char* protocols = "https";
        t.site = options.site;
        if (options.site && url.rfind("http://", 0) == 0) protocols = "http";
#if MIRVANE_TEST_SEAMS
        {
            std::lock_guard guard(seam_lock);
            for (const std::string& entry : seam.resolve) easy.resolve = curl_slist_append(easy.resolve, entry.c_str());
            UrlHandle parsed;
            if (curl_url_set(parsed.h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
                auto host = parsed.get(CURLUPART_HOST);
                if (host) {
                    auto it = seam.loopback_hosts.find(*host);
                    if (it != seam.loopback_hosts.end()) {
                        std::string port = std::to_string(it->second);
                        curl_url_set(parsed.h, CURLUPART_SCHEME, "http", 0);
                        curl_url_set(parsed.h, CURLUPART_PORT, port.c_str(), 0);
                        request_url = parsed.get(CURLUPART_URL).value_or(url);
                        std::string pin = *host + ":" + port + ":127.0.0.1";
                        easy.resolve = curl_slist_append(easy.resolve, pin.c_str());
                        t.loopback_port = it->second;
                        protocols = "http";
                    }
                }
            }
        }
        if (easy.resolve != nullptr) curl_easy_setopt(easy.h, CURLOPT_RESOLVE, easy.resolve);
#endif
        curl_easy_setopt(easy.h, CURLOPT_URL, request_url.c_str());
        curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(easy.h, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
        // A proxy from the environment would be connected to instead of the checked address.
        without_proxy(easy.h);
        // Keeps curl from using signals for its timeouts, which is not workable in a program with
        // several threads.
        curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy.h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy.h, CURLOPT_SSL_VERIFYHOST, 2L);
        // Small JSON answers may come compressed; media downloads are taken as they are, so that
        // their stated length is the length written.
        if (t.mode == Transfer::Mode::buffer) curl_easy_setopt(easy.h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy.h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
        curl_easy_setopt(easy.h, CURLOPT_OPENSOCKETDATA, &t);
        curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy.h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy.h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(easy.h, CURLOPT_XFERINFODATA, &t);
        if (options.headers != nullptr)
            for (const auto& [name, value] : *options.headers) {
                std::string line = name + ": " + value;
                easy.headers = curl_slist_append(easy.headers, line.c_str());
            }
        if (easy.headers != nullptr) curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, easy.headers);
        if (options.deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*options.deadline -
                                                                              std::chrono::steady_clock::now());
            // A hop gets only the time that is left: with 20000 ms in all and 15000 used, the next
            // gets 5000. Zero must not reach curl, which takes it to mean no limit.
            if (left.count() <= 0) return AppError::network();
            curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }

        CURLcode rc = curl_easy_perform(easy.h);
        long status = 0;
        curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
        // on_body cut this redirect's body off on purpose, which curl reports as a write error.
        // The redirect itself was received in full.
        if (rc == CURLE_WRITE_ERROR && t.body_skipped) rc = CURLE_OK;
        if (rc != CURLE_OK) {
            // A name can have several addresses, and curl may reach a good one after another was
            // refused. The refusal is therefore the reason only if no status came back.
            if (t.refused && status == 0) return link_refused_error();
            if (t.cancelled) return AppError::cancelled();
            if (t.stop) return *t.stop;
            if (t.over_limit) return AppError::too_big();
            if (rc == CURLE_WRITE_ERROR && t.mode == Transfer::Mode::file && !t.hop_is_redirect &&
                (status < 200 || status > 299))
                return FinalAnswer{.status = status, .url = url};
            // Before the answer's head, any failure is the connection's; after it, the body's.
            if (rc == CURLE_OPERATION_TIMEDOUT || !t.head_seen) return AppError::network();
            return AppError::invalid("The download didn't finish.");
        }
        if (!redirect_status(status) || options.site) return FinalAnswer{.status = status, .url = url};
        // Decided when the head came in (or now, for an answer whose head the callbacks never saw).
        auto next = t.head_seen ? t.next_url : redirect_target(easy.h, url, requested);
        if (!next) return FinalAnswer{.status = status, .url = url};
        url = *next;
    }
}

}  // namespace

void with_user_agent(void* curl_easy) { curl_easy_setopt(static_cast<CURL*>(curl_easy), CURLOPT_USERAGENT, kUserAgent); }

// The empty proxy string makes curl ignore the proxy environment variables, and "*" exempts every
// host from proxying. The argument must be a curl easy handle.
void without_proxy(void* curl_easy) {
    auto* h = static_cast<CURL*>(curl_easy);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
}

// Fetches a body into memory and blocks until the chain ends. With build_address set, the address
// is used as it stands, without the public check. A status outside 200 to 299 is a reply, not an
// error, and final_url is the address that gave it.
Result<HttpReply> http_get(const HttpGet& request) {
    PublicLink link{.url = request.url, .host = {}};
    if (!request.build_address) link = TRY(check_public_link(request.url));
    Transfer t;
    t.mode = Transfer::Mode::buffer;
    t.limit = request.body_limit;
    HopOptions options{.headers = &request.headers, .deadline = {}, .site = request.build_address};
    if (request.timeout) options.deadline = std::chrono::steady_clock::now() + *request.timeout;
    FinalAnswer answer = TRY(run_chain(link.url, t, options));
    return HttpReply{.status = answer.status, .body = std::move(t.body), .final_url = answer.url};
}

nlohmann::ordered_json http_json_reply_to_json(const HttpJsonReply& reply) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = reply.status;
    out["body"] = reply.body;
    return out;
}

// Chooses between two ways: the build's own stock service is asked directly, and other addresses
// must pass the public check and then the list of permitted services. Both share one time limit
// and one body limit.
Result<HttpJsonReply> http_get_json_blocking(const std::string& url) {
    const std::vector<std::pair<std::string, std::string>> headers = {{"accept", "application/json"}};
    const auto timeout = std::chrono::milliseconds(20000);
    std::string body;
    long status = 0;
    if (auto site = site_stock_address(url)) {
        // The stock search goes to the address this build was configured with, which a local
        // build puts on the loopback address; the link guard is for addresses from outside.
        Transfer t;
        t.mode = Transfer::Mode::buffer;
        t.limit = kJsonBodyLimit;
        HopOptions options{.headers = &headers, .deadline = std::chrono::steady_clock::now() + timeout, .site = true};
        FinalAnswer answer = TRY(run_chain(*site, t, options));
        status = answer.status;
        body = std::move(t.body);
    } else {
        PublicLink link = TRY(check_public_link(url));
        // Tests the normalised address, which is the one that will be requested, rather than the
        // caller's spelling.
        if (!json_service_allowed(link.url)) return link_refused_error();
        HttpGet request{.url = link.url, .headers = headers, .timeout = timeout, .body_limit = kJsonBodyLimit};
        HttpReply reply = TRY(http_get(request));
        status = reply.status;
        body = std::move(reply.body);
    }
    HttpJsonReply out{.status = status, .body = read_json(body)};
    // A body that isn't valid JSON becomes null, so the caller still gets the status. A discarded
    // value could not be written out again as JSON.
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
}

// Downloads to a partial file beside the target and renames it at the end, so the target's name
// appears only once the body is complete. It blocks, and calls progress on the calling thread from
// inside the transfer.
Result<void> download_to_file_blocking(const DownloadRequest& request,
                                       const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    PublicLink link{.url = request.url, .host = {}};
    if (!request.build_address) link = TRY(check_public_link(request.url));
    const std::string partial = partial_path(request.target);

    Transfer t;
    t.mode = Transfer::Mode::file;
    t.limit = request.limit;
    t.cancel = request.cancel;
    t.progress = &progress;
    // Called by on_head once a 2xx head is in. A stated length above the limit is refused before
    // any folder or file is made. O_TRUNC empties what an earlier attempt may have left under the
    // same name.
    t.begin_file = [&](std::uint64_t expected) -> Result<void> {
        if (expected > request.limit) return AppError::too_big();
        auto slash = request.target.rfind('/');
        // A slash at position 0 means the target lies in the root folder, which needs no creating.
        if (slash != std::string::npos && slash > 0) TRY(create_folders(request.target.substr(0, slash)));
        int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return io_error(errno);
        t.fd = fd;
        return {};
    };
    auto discard = [&](AppError error) -> Result<void> {
        if (t.fd >= 0) {
            ::close(t.fd);
            t.fd = -1;
        }
        // Removed only if this download opened it; after a failure before that, a file of this
        // name isn't ours to delete.
        if (t.file_begun) ::unlink(partial.c_str());
        return error;
    };

    if (request.cancel != nullptr && request.cancel->cancelled()) return AppError::cancelled();
    auto answer = run_chain(link.url, t, HopOptions{.headers = nullptr, .deadline = {}, .site = request.build_address});
    if (!answer.ok()) return discard(std::move(answer).error());
    long status = answer->status;
    if (status < 200 || status > 299)
        return discard(AppError::invalid("The download didn't start (" + std::to_string(status) + ")."));
    if (!t.file_begun) {
        // An empty body never reached the body callback.
        auto begun = t.begin_file(0);
        if (!begun.ok()) return discard(std::move(begun).error());
        t.file_begun = true;
    }
    // The data must be on the disk before the rename below, or a crash could leave the target's
    // name on a file with missing contents.
    if (t.fd >= 0 && ::fsync(t.fd) != 0) return discard(io_error(errno));
    if (t.fd >= 0) {
        ::close(t.fd);
        t.fd = -1;
    }
    if (::rename(partial.c_str(), request.target.c_str()) != 0) return io_error(errno);
    return {};
}

namespace {

}  // namespace

// Takes the request by value, so it outlives the suspension and moves into the work. The cancel
// guard it points to is not copied and has to stay valid until the download ends.
asio::awaitable<Result<void>> download_to_file(Services& app, DownloadRequest request) {
    std::function<void(std::uint64_t, std::uint64_t)> progress;
    // Without a transfer id or an event sink, progress stays empty and on_body skips it. The id
    // and the sink are copied, because the request is moved away below and the callback runs while
    // the work is under way.
    if (request.transfer_id && app.emit) {
        EventSink emit = app.emit;
        std::string id = *request.transfer_id;
        progress = [emit, id](std::uint64_t done, std::uint64_t total) {
            nlohmann::ordered_json payload = nlohmann::ordered_json::object();
            payload["id"] = id;
            payload["done"] = done;
            payload["total"] = total;
            emit("transfer-progress", std::move(payload));
        };
    }
    struct Outcome {
        std::optional<Result<void>> result;
    };
    auto work = [request = std::move(request), progress = std::move(progress)]() {
        return Outcome{download_to_file_blocking(request, progress)};
    };
    Outcome outcome = co_await on_network_pool(*app.runtime, work);
    // work fills result each time it returns, so there is a value to take here.
    co_return std::move(*outcome.result);
}

}  // namespace mirvane_lib
