// The self-updater: reading the release feed this build names, downloading the package for this
// platform and checking its Minisign signature, and replacing the running executable with it.
// Everything here blocks; callers run it on the network pool.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib::shell {

inline constexpr const char* kUpdaterUnavailable = "The updater isn't available in this build of Mirvane.";

struct UpdaterConfig {
    std::string feed_url;        // the release feed's `latest.json`; empty: no updater
    std::string public_key;      // base64 of the Minisign public-key file; empty: no updater
    std::string current_version;
    std::string platform;        // the feed's key for this system, "linux-x86_64"
    std::string cache_dir;       // downloads go to its "updates" folder
    std::string executable;      // the file an install replaces
};

// The configuration this build was made with, for the running executable.
UpdaterConfig build_updater_config(const std::string& cache_dir);

// The program's file, resolved at the first call (start-up makes it before anything can be
// installed): the file an install replaces and a restart starts.
const std::string& installed_executable();
// Replaces this process with a fresh start of the installed program file, with `args` as its
// arguments (the first is the name it runs under). Returns only when that could not be done.
void restart_installed(const std::vector<std::string>& args);

bool updater_available(const UpdaterConfig& config);

// A version text read from its end as major.minor.patch with an optional "-tag": the four numbers
// (major, minor, patch, 1 without a tag, else 0). Nothing when it does not match.
std::optional<std::array<std::uint64_t, 4>> parse_version(std::string_view text);
// Whether `candidate` is newer than `current`; a text that does not parse is never newer.
bool version_newer(std::string_view candidate, std::string_view current);

// A newer release for this platform, as the feed described it.
struct Update {
    std::string version;
    std::string current_version;
    std::string date;
    std::string notes;
    nlohmann::json raw;     // the feed's answer as it came
    std::string url;        // the package, on the feed's own origin
    std::string signature;  // base64 of the package's Minisign signature file
};
nlohmann::ordered_json to_json(const Update& update);

// The feed's answer read into an update, or nothing when its version is not newer. A package
// address off the feed's origin, or a platform the feed does not list, is refused, and so is a
// package whose signature's trusted comment does not carry that same version ("version:1.5.0"):
// only a version the release key signed can make a release newer.
Result<std::optional<Update>> read_feed(const UpdaterConfig& config, const nlohmann::json& feed);

// GETs the feed (a 404 means no release) and reads it.
Result<std::optional<Update>> check_for_update(const UpdaterConfig& config,
                                               const std::vector<std::pair<std::string, std::string>>& headers);

// A downloaded package whose signature checked.
struct VerifiedPackage {
    Update update;
    std::string path;
};

// Bytes written so far and the expected total (0 when the server did not say).
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Streams the package to the cache folder and checks it against the public key; a package that
// fails the check is deleted. Like install_update, it refuses an update whose signed version is
// not newer than the running one.
Result<VerifiedPackage> download_update(const UpdaterConfig& config, const Update& update,
                                        const DownloadProgress& progress);

// Checks the package again and replaces the executable with exactly the bytes that checked: a
// hidden sibling is written, the old file is kept aside under a hard link, the sibling is renamed
// over the executable, and only then is the old file let go.
Result<void> install_update(const UpdaterConfig& config, const VerifiedPackage& package);

}  // namespace mirvane_lib::shell
