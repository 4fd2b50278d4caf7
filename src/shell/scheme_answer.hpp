// Finishing a custom-scheme request with a status, a type, headers and a body.
#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GInputStream GInputStream;

namespace mirvane_lib::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Main thread only. Takes the body by value; the stream form reads `length` bytes from `stream`.
void finish_request(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                    std::string body, const HeaderList& headers = {});
void finish_request_stream(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                           GInputStream* stream, long long length, const HeaderList& headers);

}  // namespace mirvane_lib::shell
