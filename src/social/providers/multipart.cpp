// The multipart/form-data bytes, CR LF line ends and lower-case header names throughout.
#include "social/providers/multipart.hpp"

#include "core/pkce.hpp"

namespace mirvane_lib::social {

// The boundary is chosen before any part exists, because every part and the closing line must
// repeat it exactly.
MultipartBody multipart_new() { return MultipartBody{.boundary = "mirvane-" + random_url_token(12), .bytes = {}}; }

// The empty line after the header separates it from the value, and the final CR LF belongs to the
// next boundary line, not to the value.
void multipart_add_text(MultipartBody& body, std::string_view name, std::string_view value) {
    body.bytes.append("--").append(body.boundary).append("\r\n");
    body.bytes.append("content-disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
    body.bytes.append(value).append("\r\n");
}

void multipart_add_file(MultipartBody& body, std::string_view name, std::string_view file_name, std::string_view bytes) {
    // Makes room for the file plus 256 bytes for the lines around it, to avoid repeated copying of
    // large contents.
    body.bytes.reserve(body.bytes.size() + bytes.size() + 256);
    body.bytes.append("--").append(body.boundary).append("\r\n");
    body.bytes.append("content-disposition: form-data; name=\"").append(name).append("\"; filename=\"");
    body.bytes.append(file_name).append("\"\r\n");
    body.bytes.append("content-type: application/octet-stream\r\n\r\n");
    body.bytes.append(bytes).append("\r\n");
}

MultipartForm multipart_finish(MultipartBody body) {
    // The two dashes after the boundary mark the end, so no part may follow.
    body.bytes.append("--").append(body.boundary).append("--\r\n");
    return MultipartForm{.content_type = "multipart/form-data; boundary=" + body.boundary, .body = std::move(body.bytes)};
}

}  // namespace mirvane_lib::social
