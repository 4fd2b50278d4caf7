/*
 * Answers a WebKit custom-scheme request through one shared path. A string body is wrapped,
 * without copying its bytes, in an in-memory stream and then goes the way of a ready-made stream,
 * so the response is put together in one place. Each function releases only the references it
 * created itself; a stream passed in stays the caller's to release.
 */
#include "shell/scheme_answer.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace mirvane_lib::shell {

void finish_request_stream(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                           GInputStream* stream, long long length, const HeaderList& headers) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The header list replaces what set_content_type recorded, so the type goes in it too.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_request(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                    std::string body, const HeaderList& headers) {
    // The string moves to the heap because the bytes point into its buffer, which for short text
    // can lie inside the string object itself. The free function deletes it once the last
    // reference to the bytes is gone.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_request_stream(request, status, content_type, stream, static_cast<long long>(g_bytes_get_size(bytes)),
                          headers);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace mirvane_lib::shell
