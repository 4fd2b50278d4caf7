// The sign-in and approval pages' requests, carried by the pages themselves: a page load stores
// nothing, so anyone may load pages as often as the page limiter lets them without the service
// writing a byte. The request travels in the form, sealed (encrypted and authenticated) with a key
// that only this run of the service holds; a page made before a restart asks its user to start
// again. Each page load is counted per client address, in memory.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace service {

struct Service;

// `fields` with the page's kind and expiry, sealed into text fit for a hidden form field.
std::string seal_page(Service& svc, const std::string& kind, nlohmann::json fields, std::int64_t expires);
// The fields of a sealed page of `kind` that has not expired, or nothing (damaged, another kind,
// expired, or sealed by an earlier run).
std::optional<nlohmann::json> open_page(Service& svc, const std::string& kind, const std::string& sealed);

// Page loads per client address (an IPv6 client by its /64) over a sliding window: the sign-in
// limiter's budget per address, kept in memory. Past `per_address` in the window, loads are spaced
// `spacing` seconds apart.
class PageLimiter {
public:
    PageLimiter(std::int64_t window, std::size_t per_address, std::int64_t spacing)
        : window_(window), per_address_(per_address), spacing_(spacing) {}
    // 0 when the page may be shown now (and it is counted), else the seconds to wait.
    std::int64_t take(const std::string& address, std::int64_t now);

private:
    const std::int64_t window_;
    const std::size_t per_address_;
    const std::int64_t spacing_;
    std::mutex lock_;
    std::unordered_map<std::string, std::deque<std::int64_t>> loads_;
};

}  // namespace service
