// The sign-in and approval pages' requests, carried by the pages themselves: a page load stores
// nothing, so anyone may load pages as often as they like without the service writing a byte. The
// request travels in the form, sealed (encrypted and authenticated) with a key that only this run
// of the service holds; a page made before a restart asks its user to start again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace service {

struct Service;

// `fields` with the page's kind and expiry, sealed into text fit for a hidden form field.
std::string seal_page(Service& svc, const std::string& kind, nlohmann::json fields, std::int64_t expires);
// The fields of a sealed page of `kind` that has not expired, or nothing (damaged, another kind,
// expired, or sealed by an earlier run).
std::optional<nlohmann::json> open_page(Service& svc, const std::string& kind, const std::string& sealed);

}  // namespace service
