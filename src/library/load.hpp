// Source loading: the first library command that names a source makes its state from the cached
// rows of the database and starts its one scan; later commands find the state in the map.
#pragma once

#include <memory>
#include <string>

#include "core/dispatcher.hpp"
#include "core/error.hpp"

namespace mirvane_lib {
struct AppState;
}

namespace mirvane_lib::library {

struct MediaLibrary;
struct SourceState;

Result<std::shared_ptr<SourceState>> load_source_items(const EventSink& emit, MediaLibrary& library,
                                                       const AppState& state, const std::string& source_id);

// The text the interface is given once when the system's limit on inotify watches is reached.
inline constexpr const char* kWatchLimitNotice =
    "Mirvane can't watch every folder for changes. Raise fs.inotify.max_user_watches to watch them all.";

}  // namespace mirvane_lib::library
