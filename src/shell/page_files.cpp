/*
 * Turns a request path into an embedded file, a file path into its MIME type, and a fixed
 * directive table into the policy text. The three functions share no state, so they can be called
 * in any order. The lookup falls back to the front page, so the type has to be taken from the
 * entry found, not from the path asked for.
 */
#include "shell/page_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace mirvane_lib::shell {

// Tries the most exact name first. "/help/" is looked up as "/help/", "/help/.html",
// "/help/index.html" and then "/index.html", so a mistyped asset name also yields the front page.
const EmbeddedFile* resolve_page_file(const EmbeddedTable& table, std::string_view request_path) {
    std::string path(request_path);
    // The added slash also keeps the string from being empty, which the call to back() below
    // relies on.
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    if (const auto* f = find_file(table, path)) return f;
    if (const auto* f = find_file(table, path + ".html")) return f;
    std::string folder = path;
    // Dropping the slash avoids "//index.html"; for "/" the folder becomes empty and the lookup is
    // "/index.html".
    if (folder.back() == '/') folder.pop_back();
    if (const auto* f = find_file(table, folder + "/index.html")) return f;
    return find_file(table, "/index.html");
}

std::string mime_type_for(std::string_view path) {
    // The size must match the rows: a spare, empty row would match a name ending in a dot and give
    // it an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {"html", "text/html"},         {"htm", "text/html"},
        {"js", "text/javascript"},     {"mjs", "text/javascript"},
        {"css", "text/css"},           {"json", "application/json"},
        {"svg", "image/svg+xml"},      {"png", "image/png"},
        {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},          {"webp", "image/webp"},
        {"ico", "image/x-icon"},       {"woff2", "font/woff2"},
        {"woff", "font/woff"},         {"ttf", "font/ttf"},
        {"otf", "font/otf"},           {"txt", "text/plain"},
        {"wasm", "application/wasm"},  {"map", "application/json"},
        {"mp4", "video/mp4"},          {"wav", "audio/wav"},
    }};
    // Only the last segment counts, so the dot in "/v1.2/readme" is not taken for the start of an
    // extension.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

std::string content_security_policy() {
    // The shell injects its page runtime as a user script rather than an inline <script>, so
    // "script-src" needs no hashes of inline scripts.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kDirectives{{
        {"base-uri", "'none'"},
        {"connect-src", "'self' ipc: http://ipc.localhost asset: http://asset.localhost http://127.0.0.1:*"},
        {"default-src", "'self'"},
        {"font-src", "'self' data:"},
        {"form-action", "'none'"},
        {"frame-ancestors", "'none'"},
        {"img-src", "'self' asset: http://asset.localhost http://127.0.0.1:* blob: data:"},
        {"media-src", "'self' asset: http://asset.localhost http://127.0.0.1:* blob:"},
        {"object-src", "'none'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"worker-src", "'self' blob:"},
    }};
    std::string out;
    for (const auto& [name, sources] : kDirectives) {
        if (!out.empty()) out += "; ";
        out.append(name).append(" ").append(sources);
    }
    return out;
}

}  // namespace mirvane_lib::shell
