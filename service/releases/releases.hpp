// The release feed: the newest release's description and its signed packages, served from a
// folder that whoever publishes Mirvane fills.
//
// The folder holds `release.json` ({"version", "notes", "date", "platforms": {PLATFORM: FILE}}),
// each package FILE and, beside it, FILE.minisig (the Minisign signature file of the package).
// The folder is read on every request, so publishing a release is replacing those files.
#pragma once

#include <optional>
#include <string>

#include "server/web.hpp"
#include <nlohmann/json.hpp>

namespace service {

inline constexpr const char* kReleaseFeedPath = "/api/releases/latest.json";
inline constexpr const char* kReleaseFilesPath = "/api/releases/files/";

// Whether `name` may name a package in the folder: letters, digits, '.', '_', '-', no leading dot.
bool release_file_name_ok(const std::string& name);

// The feed for the release in `folder`, its package addresses under `base` (the service's public
// address); nothing when the folder holds no usable release. Platforms whose package or signature
// is missing are left out.
std::optional<nlohmann::json> release_feed(const std::string& folder, const std::string& base);

// GET the feed and the package files; with an empty folder both answer 404.
void add_release_routes(web::Server& server, std::string folder, std::string base);

}  // namespace service
