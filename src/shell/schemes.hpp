// The three custom schemes of the web view: "app" serves the embedded interface, "ipc" carries
// commands to the dispatcher, "asset" serves local files.
#pragma once

#include "shell/shell.hpp"

namespace mirvane_lib::shell {

inline constexpr const char* kAssetScheme = "asset";

void register_page_scheme(Shell& shell);
void register_ipc_scheme(Shell& shell);
void register_asset_scheme(Shell& shell);

// The request's headers with lower-case names.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request);

}  // namespace mirvane_lib::shell
