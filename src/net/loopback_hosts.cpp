// The loopback-host list of a test build's option, read into the network seam's table.
#include "net/loopback_hosts.hpp"

#if MIRVANE_TEST_SEAMS

#include <charconv>

namespace mirvane_lib {

namespace {

// Upper-case letters are refused rather than folded, so the map's keys are in lower case only.
bool host_name(std::string_view text) {
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.') return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// from_chars takes no leading white space or plus sign, and the check on `end` refuses trailing
// junk such as "80x". Parsing into a wider type lets 70000 be seen and refused instead of wrapping
// in the cast.
std::optional<std::uint16_t> port_number(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// One bad entry voids the whole list, while an empty list gives an empty map, not nullopt.
// "a=80;b=81," gives two hosts, as either separator works and empty entries are skipped.
std::optional<std::map<std::string, std::uint16_t>> parse_loopback_hosts(std::string_view list) {
    std::map<std::string, std::uint16_t> hosts;
    while (!list.empty()) {
        auto cut = list.find_first_of(",;");
        std::string_view entry = list.substr(0, cut);
        list = cut == std::string_view::npos ? std::string_view() : list.substr(cut + 1);
        if (entry.empty()) continue;
        auto equals = entry.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string_view host = entry.substr(0, equals);
        auto port = port_number(entry.substr(equals + 1));
        if (!host_name(host) || !port) return std::nullopt;
        // One host named twice with two ports is a mistake, not a choice.
        auto [at, added] = hosts.emplace(std::string(host), *port);
        // emplace() leaves an existing entry untouched, so "a=80,a=80" passes and "a=80,a=81" is
        // refused.
        if (!added && at->second != *port) return std::nullopt;
    }
    return hosts;
}

}  // namespace mirvane_lib

#endif
