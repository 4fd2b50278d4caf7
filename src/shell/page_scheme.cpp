/*
 * Answers the page scheme's requests from the embedded files, and collects request headers into a
 * map. A request passes the view check, then lookup, decompression and typing, and each failure
 * ends it with its own status.
 */
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "shell/page_files.hpp"
#include "shell/scheme_answer.hpp"
#include "shell/schemes.hpp"

namespace mirvane_lib::shell {

namespace {

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // Other views in the same context can reach this scheme too, so the check comes before any
    // lookup.
    if (webkit_uri_scheme_request_get_web_view(request) != shell->view) {
        finish_request(request, 403, "text/plain; charset=utf-8", "This page is Mirvane's own.");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedFile* file = resolve_page_file(kEmbeddedFiles, path != nullptr ? path : "/");
    if (file == nullptr) {
        finish_request(request, 404, "text/plain; charset=utf-8", "Not found");
        return;
    }
    auto bytes = decompress(*file);
    if (!bytes) {
        finish_request(request, 500, "text/plain; charset=utf-8", "The embedded file is damaged.");
        return;
    }
    // Uses the entry's own path: "/settings" answered by "/settings.html" has no extension itself,
    // but is still typed as HTML and so gets the policy below.
    std::string type = mime_type_for(file->path);
    HeaderList headers;
    if (type == "text/html") headers.emplace_back("Content-Security-Policy", content_security_policy());
    finish_request(request, 200, type, std::move(*bytes), headers);
}

}  // namespace

// Names are lowercased, so look them up in lower case. When a name repeats, the last value
// replaces the earlier ones.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
    std::map<std::string, std::string> out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        std::string key(name);
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        out[key] = value;
    }
    return out;
}

// The handler keeps a plain pointer to `shell`, which must therefore outlive the context's use of
// the scheme.
void register_page_scheme(Shell& shell) {
    webkit_web_context_register_uri_scheme(shell.context, kPageScheme, on_page_request, &shell, nullptr);
}

}  // namespace mirvane_lib::shell
