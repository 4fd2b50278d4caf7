// Media fetched from a pasted link into the data folder's media/links, named after the link so
// that asking again answers the same file, typed by its first bytes.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
struct Services;
struct AppState;
}  // namespace mirvane_lib

namespace mirvane_lib::links {

struct LinkRequest {
    std::string transfer_id;  // the id of the progress events; the job is "download:" + it
    std::string url;          // as pasted
};

// The folder of the downloaded files inside the data folder.
std::string links_folder(const std::string& data_dir);

// Answers the canonical path of the link's media file, fetching it unless it is already there.
// Two requests for the same link at once make one transfer: the later waits for the earlier and
// answers its file. `request` must outlive the wait.
asio::awaitable<Result<std::string>> link_download(Services& app, AppState& state, const LinkRequest& request);

}  // namespace mirvane_lib::links
