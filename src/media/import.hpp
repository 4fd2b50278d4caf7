// Media import: a batch of files probed a few at a time, each reported the moment its probe ends,
// answered in the order of the request, then given posters in the background.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "media/probe.hpp"

namespace mirvane_lib::media {

// Events to the interface. Payloads keep their members in the order they were written.
using Emit = std::function<void(std::string_view name, nlohmann::ordered_json payload)>;

// The batch text reduced to ASCII letters, digits and '-', at most 64 of them.
std::string batch_identifier(std::string_view batch);
// The usable hardware threads kept within 2 to 8.
unsigned import_concurrency(unsigned threads);

asio::awaitable<Result<std::vector<MediaOutcome>>> import_media(Runtime& runtime, std::shared_ptr<const AppState> state,
                                                               Emit emit, std::string batch,
                                                               std::vector<std::string> paths,
                                                               std::optional<std::uint32_t> poster_height);

}  // namespace mirvane_lib::media
