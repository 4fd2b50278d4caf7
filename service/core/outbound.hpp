// Fetches from addresses that outsiders name (a client's metadata document): https only, to public
// addresses only, no redirects, with limits of size and time.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace service {

struct OutboundLimits {
    std::size_t max_bytes = 5 * 1024;
    long connect_seconds = 3;
    long total_seconds = 5;
};

struct OutboundAnswer {
    int status = 0;
    std::string body;
};

// Test builds only fill this: host name -> port of a stand-in on 127.0.0.1, so that an https
// address of that host is fetched over http from the stand-in. A normal build has no way to set it.
using LoopbackHosts = std::map<std::string, int>;

// The parts of an https address that a fetch needs, or nothing when the address is not one that may
// be fetched (another scheme, user information, a fragment, a bad port, or a host that is not
// written in its one plain form: a DNS name, a dotted IPv4 address, a bracketed IPv6 address
// without a zone, so that the host shown is the host reached).
struct OutboundUrl {
    std::string host;  // lower case, brackets kept for IPv6
    int port = 443;
    std::string path;  // path and query, never empty
};
std::optional<OutboundUrl> parse_outbound_url(const std::string& url);

// True when the address (IPv4 or IPv6, in text) is a public unicast address: not loopback,
// private, link-local, shared, documentation, multicast or reserved.
bool is_public_address(const std::string& address);

// GET of the address. Nothing when it cannot be fetched: refused address, no connection, time
// out, an answer larger than the limit, or a redirect (never followed).
std::optional<OutboundAnswer> fetch_outbound(const std::string& url, const OutboundLimits& limits,
                                             const LoopbackHosts& loopback_hosts);

}  // namespace service
