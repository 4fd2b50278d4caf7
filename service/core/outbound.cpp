// The one road by which the service fetches an address that an outsider chose. The connection's
// address is judged as curl opens the socket, after name resolution, so a name that resolves to a
// private address (or is made to, between two look-ups) is refused all the same.
#include "core/outbound.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

#include <curl/curl.h>

namespace service {

namespace {

bool in_v4(std::uint32_t address, std::uint32_t network, int bits) {
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (address & mask) == (network & mask);
}

bool public_v4(std::uint32_t a) {
    constexpr std::array<std::pair<std::uint32_t, int>, 16> reserved = {{
        {0x00000000, 8},   // this network
        {0x0A000000, 8},   // private
        {0x64400000, 10},  // shared (carrier-grade NAT)
        {0x7F000000, 8},   // loopback
        {0xA9FE0000, 16},  // link-local, cloud metadata
        {0xAC100000, 12},  // private
        {0xC0000000, 24},  // protocol assignments
        {0xC0000200, 24},  // documentation
        {0xC0586300, 24},  // 6to4 relay
        {0xC0A80000, 16},  // private
        {0xC6120000, 15},  // benchmarking
        {0xC6336400, 24},  // documentation
        {0xCB007100, 24},  // documentation
        {0xE0000000, 4},   // multicast
        {0xF0000000, 4},   // reserved, broadcast
        {0xFFFFFFFF, 32},
    }};
    for (auto [network, bits] : reserved)
        if (in_v4(a, network, bits)) return false;
    return true;
}

bool public_v6(const in6_addr& a) {
    const unsigned char* b = a.s6_addr;
    // IPv4-mapped (::ffff:a.b.c.d) and the NAT64 prefix carry an IPv4 address: judge that one.
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0) {
        std::uint32_t v4 = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
        return public_v4(v4);
    }
    // Only global unicast (2000::/3) is public; within it, documentation, ORCHID and 6to4/Teredo
    // tunnels (which embed other addresses) are refused.
    if ((b[0] & 0xE0) != 0x20) return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // 2001:db8::/32
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;  // Teredo 2001::/32
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && ((b[3] >> 4) == 1 || (b[3] >> 4) == 2)) return false;  // ORCHID
    if (b[0] == 0x20 && b[1] == 0x02) return false;  // 6to4
    return true;
}

struct FetchState {
    std::string body;
    std::size_t limit = 0;
    bool too_large = false;
    bool loopback_allowed = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<FetchState*>(user);
    std::size_t n = size * count;
    if (state->body.size() + n > state->limit) {
        state->too_large = true;
        return 0;
    }
    state->body.append(data, n);
    return n;
}

curl_socket_t open_judged_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* state = static_cast<FetchState*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    } else if (address->family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    } else {
        return CURL_SOCKET_BAD;
    }
    bool allowed = state->loopback_allowed ? std::strcmp(text, "127.0.0.1") == 0 : is_public_address(text);
    if (!allowed) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// An address in text that reads back exactly as written, so that what is shown is what is reached.
bool canonical_address(int family, const std::string& text) {
    unsigned char bytes[sizeof(in6_addr)];
    char back[INET6_ADDRSTRLEN] = {};
    return ::inet_pton(family, text.c_str(), bytes) == 1 && ::inet_ntop(family, bytes, back, sizeof back) != nullptr &&
           text == back;
}

// A host (lower case) that names exactly one thing, the way the user reads it: a DNS name of
// letters, digits and hyphens; a dotted IPv4 address; or an IPv6 address in brackets, both in
// their one canonical spelling. curl (7.88) reads more than that and connects elsewhere than the
// text says: it takes a zone after '%' apart from the address (`[00:1::%!]` reaches `[0:1::]`),
// reads other spellings of an address as its plain form (`[2606:4700:0:0::1111]`, and
// `1572395042` or `0x5d.184.216.34` for 93.184.216.34) and decodes percent-encoded letters in a
// name. The approval page shows the host, so each of those would show one address and fetch
// another; a public document needs none of them.
bool canonical_host(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']' && canonical_address(AF_INET6, host.substr(1, host.size() - 2));
    std::size_t label_start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            std::size_t length = i - label_start;
            if (length == 0 || length > 63 || host[label_start] == '-' || host[i - 1] == '-') return false;
            label_start = i + 1;
            continue;
        }
        char c = host[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    // A name whose last label is a number is read as an IPv4 address, in whatever base it looks like.
    std::string last = host.substr(host.rfind('.') + 1);
    bool numeric = last.find_first_not_of("0123456789") == std::string::npos || last.starts_with("0x");
    return !numeric || canonical_address(AF_INET, host);
}

}  // namespace

std::optional<OutboundUrl> parse_outbound_url(const std::string& url) {
    const std::string scheme = "https://";
    if (url.size() > 2000 || url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7F || c == '\\') return std::nullopt;
    if (url.find('#') != std::string::npos) return std::nullopt;
    std::size_t start = scheme.size();
    std::size_t end = url.find_first_of("/?", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    OutboundUrl out;
    std::string host = authority;
    std::size_t colon = authority.rfind(':');
    std::size_t bracket = authority.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        std::string port = authority.substr(colon + 1);
        int value = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || port[0] == '0' || ec != std::errc() || p != port.data() + port.size() || value < 1 ||
            value > 65535)
            return std::nullopt;
        out.port = value;
        host = authority.substr(0, colon);
    }
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!canonical_host(host)) return std::nullopt;
    out.host = host;
    out.path = end == std::string::npos ? "/" : url.substr(end);
    if (out.path[0] == '?') out.path = "/" + out.path;
    return out;
}

bool is_public_address(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return public_v4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return public_v6(v6);
    return false;
}

std::optional<OutboundAnswer> fetch_outbound(const std::string& url, const OutboundLimits& limits,
                                             const LoopbackHosts& loopback_hosts) {
    auto parsed = parse_outbound_url(url);
    if (!parsed) return std::nullopt;
    FetchState state{.limit = limits.max_bytes};
    std::string target = url;
    if (auto stand_in = loopback_hosts.find(parsed->host); stand_in != loopback_hosts.end()) {
        target = "http://127.0.0.1:" + std::to_string(stand_in->second) + parsed->path;
        state.loopback_allowed = true;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::nullopt;
    curl_slist* headers = curl_slist_append(nullptr, "accept: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, state.loopback_allowed ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.total_seconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "mirvane-service");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_judged_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &state);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || state.too_large) return std::nullopt;
    return OutboundAnswer{.status = static_cast<int>(status), .body = std::move(state.body)};
}

}  // namespace service
