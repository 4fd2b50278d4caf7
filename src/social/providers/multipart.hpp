// A multipart/form-data body built part by part, with a fresh random boundary per body. Names,
// file names and values are copied as they are; callers pass only texts they made themselves.
#pragma once

#include <string>
#include <string_view>

namespace mirvane_lib::social {

struct MultipartBody {
    std::string boundary;  // "mirvane-" and 16 base64url characters
    std::string bytes;     // the parts so far
};

struct MultipartForm {
    std::string content_type;  // "multipart/form-data; boundary=" and the boundary
    std::string body;
};

MultipartBody multipart_new();
void multipart_add_text(MultipartBody& body, std::string_view name, std::string_view value);
// A file part, always sent as application/octet-stream.
void multipart_add_file(MultipartBody& body, std::string_view name, std::string_view file_name, std::string_view bytes);
// Appends the closing line.
MultipartForm multipart_finish(MultipartBody body);

}  // namespace mirvane_lib::social
