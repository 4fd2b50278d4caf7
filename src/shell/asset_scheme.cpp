/*
 * Answers asset requests from the program's own page with the contents of local files. A request
 * passes the page check, then its address is cut and decoded to a path, which AssetAccess must
 * approve before the file is opened. The Range header then picks the answer: the whole file as a
 * stream, one part read into memory, or a 416. Refusals and failures go through refuse, so they
 * carry the same base headers as the successful answers.
 */
#include <webkit2/webkit2.h>

#include "shell/http_range.hpp"
#include "shell/page_files.hpp"
#include "shell/scheme_answer.hpp"
#include "shell/schemes.hpp"

namespace mirvane_lib::shell {

namespace {

// A media element asks again for what a partial answer left out, so one answer never holds more
// than this in memory.
constexpr std::uint64_t kMaxRangeBytes = 8u << 20;

HeaderList base_headers() {
    return {{"Access-Control-Allow-Origin", kPageOrigin},
            {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"},
            {"Accept-Ranges", "bytes"}};
}

void refuse(WebKitURISchemeRequest* request, unsigned status, const char* text) {
    finish_request(request, status, "text/plain; charset=utf-8", text, base_headers());
}

// The path part of "asset://localhost/<escaped path>?..." still escaped.
std::string escaped_path(const char* uri) {
    std::string_view u = uri != nullptr ? uri : "";
    auto scheme_end = u.find("://");
    if (scheme_end == std::string_view::npos) return {};
    u.remove_prefix(scheme_end + 3);
    auto slash = u.find('/');
    if (slash == std::string_view::npos) return {};
    u.remove_prefix(slash);
    // Cut before decoding, so an escaped "%3F" stays part of the file name while a bare "?" ends
    // it: "/a%3Fb?x=1" gives "/a%3Fb". With neither mark present, substr keeps the rest.
    auto end = u.find_first_of("?#");
    return std::string(u.substr(0, end));
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // The assets pointer is tested here because the path check below dereferences it.
    if (!is_app_page(*shell, webkit_uri_scheme_request_get_web_view(request)) || !shell->assets) {
        refuse(request, 403, "Only Mirvane's own page may read local files.");
        return;
    }
    auto path = asset_path_from_url_path(escaped_path(webkit_uri_scheme_request_get_uri(request)));
    auto canonical = path ? shell->assets->check(*path) : std::nullopt;
    if (!canonical) {
        refuse(request, 403, "That file is not allowed.");
        return;
    }
    GFile* file = g_file_new_for_path(canonical->c_str());
    GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
    // The size is asked of the open stream rather than of the path, so it belongs to the same file
    // that is read below.
    GFileInfo* info = stream != nullptr ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                                         nullptr, nullptr)
                                        : nullptr;
    g_object_unref(file);
    if (stream == nullptr || info == nullptr) {
        // The file can open and its query still fail, in which case the stream has to be released
        // here.
        if (stream != nullptr) g_object_unref(stream);
        refuse(request, 404, "That file is missing.");
        return;
    }
    auto size = static_cast<std::uint64_t>(g_file_info_get_size(info));
    g_object_unref(info);

    auto headers = request_headers(request);
    auto range_header = headers.find("range");
    std::optional<std::string_view> range_text;
    if (range_header != headers.end()) range_text = range_header->second;
    // A missing header is passed as nullopt, which keeps it distinct from a header with empty
    // text.
    RangeAnswer range = parse_range(range_text, size, kMaxRangeBytes);
    std::string type = mime_type_for(*canonical);
    HeaderList out = base_headers();
    switch (range.outcome) {
    case RangeOutcome::whole:
        finish_request_stream(request, 200, type, G_INPUT_STREAM(stream), static_cast<long long>(size), out);
        break;
    case RangeOutcome::unsatisfiable:
        out.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        finish_request(request, 416, "text/plain; charset=utf-8", "", out);
        break;
    case RangeOutcome::partial: {
        // Both ends are inclusive: first 100 and last 199 make 100 bytes.
        std::uint64_t length = range.range.last - range.range.first + 1;
        std::string bytes(length, '\0');
        gsize got = 0;
        bool ok = g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(range.range.first), G_SEEK_SET,
                                  nullptr, nullptr) &&
                  g_input_stream_read_all(G_INPUT_STREAM(stream), bytes.data(), length, &got, nullptr, nullptr);
        // Reading nothing counts as a failure too, since the last position computed below would
        // otherwise fall before the first.
        if (!ok || got == 0) {
            g_object_unref(stream);
            refuse(request, 500, "Mirvane couldn't read that file.");
            return;
        }
        // A file that shrank since the size query ends the read early without an error, so body
        // and header both follow the count received: first 100 with 50 bytes read gives "bytes
        // 100-149/" and the size.
        bytes.resize(got);
        out.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                              std::to_string(range.range.first + got - 1) + "/" +
                                              std::to_string(size));
        finish_request(request, 206, type, std::move(bytes), out);
        break;
    }
    }
    // Drops the reference from g_file_read for every outcome that reaches this point; the failed
    // read above releases its own before returning.
    g_object_unref(stream);
}

}  // namespace

// The context keeps the address of shell for later requests, so shell must outlive them.
void register_asset_scheme(Shell& shell) {
    webkit_web_context_register_uri_scheme(shell.context, kAssetScheme, on_asset_request, &shell, nullptr);
}

}  // namespace mirvane_lib::shell
