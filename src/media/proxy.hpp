// Proxies: an optimised copy of a heavy video (H.264 at 720 lines at most, AAC, fast start) in the
// cache folder, made at low priority with progress events and superseded by a newer request for
// the same asset.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
struct AppState;
}

namespace mirvane_lib::media {

std::string pick_proxy_encoder(const std::vector<std::string>& available);
std::vector<std::string> proxy_args(const std::string& input, const std::string& output, const std::string& encoder);
std::string proxy_path(const std::string& cache_dir, const std::string& hash);

struct ProxyHooks {
    // Emits proxy-progress {assetId, fraction}, members in that order.
    std::function<void(std::string_view name, nlohmann::ordered_json payload)> emit;
    // Tells the user that the copy of the named file is ready (a desktop notification).
    std::function<void(const std::string& media_name)> ready;
};

asio::awaitable<Result<std::string>> make_proxy(Runtime& runtime, AppState& state, ProxyHooks hooks,
                                                std::string asset_id, std::string path);

}  // namespace mirvane_lib::media
