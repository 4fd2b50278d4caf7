// How the page protocol answers a path: which embedded file, with which MIME type, and the
// Content-Security-Policy that HTML answers carry.
#pragma once

#include <string>
#include <string_view>

#include "shell/embedded_table.hpp"

namespace mirvane_lib::shell {

// The page's origin: the custom scheme the interface is served from.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";
inline constexpr const char* kPageUrl = "app://localhost/index.html";

// The entry for a request path: the path itself, then with ".html" appended, then with
// "/index.html" appended, and last "/index.html". Null only when the table has no page at all.
const EmbeddedFile* resolve_page_file(const EmbeddedTable& table, std::string_view request_path);

// The MIME type by the path's extension; "application/octet-stream" for unknown ones.
std::string mime_type_for(std::string_view path);

// The page's policy, every directive once, separated by "; ".
std::string content_security_policy();

}  // namespace mirvane_lib::shell
