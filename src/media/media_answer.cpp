// The media server's answers, decided from the request head, the server's token and its read
// filter alone, so that they can be tested and fuzzed without a socket.
#include "media/media_answer.hpp"

#include <charconv>

#include "core/base64url.hpp"
#include "media/text.hpp"

namespace mirvane_lib {

// Takes what follows the last dot, in lower case. A dot in a folder name does no harm: "/a.b/clip"
// gives "b/clip", which matches no entry and falls back to the general binary type.
std::string_view media_content_type(std::string_view path) {
    auto dot = path.rfind('.');
    std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    struct Entry { const char* ext; const char* type; };
    static const Entry table[] = {
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},       {"mov", "video/quicktime"}, {"qt", "video/quicktime"},
        {"mkv", "video/x-matroska"}, {"webm", "video/webm"},     {"avi", "video/x-msvideo"}, {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},        {"aac", "audio/mp4"},       {"wav", "audio/wav"},       {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},        {"opus", "audio/ogg"},      {"flac", "audio/flac"},     {"aif", "audio/aiff"},
        {"aiff", "audio/aiff"},      {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},
    };
    for (const auto& e : table)
        if (ext == e.ext) return e.type;
    return "application/octet-stream";
}

}  // namespace mirvane_lib

namespace mirvane_lib::media {

namespace {

constexpr std::string_view kMethodNotAllowed = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The page reads media with ranged fetches from another origin (the page's own scheme), which the
// web view checks first with a preflight; the answer allows exactly those reads and nothing else.
constexpr std::string_view kPreflight =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, HEAD\r\n"
    "Access-Control-Allow-Headers: Range\r\nAccess-Control-Max-Age: 600\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Differences are gathered over the full length instead of stopping at the first one, so the time
// taken does not tell how many leading characters matched. Only a difference in length returns
// early.
bool tokens_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A 64-bit number has at most 20 digits, so the buffer always suffices and the error code needs no
// check.
void add_number(std::string& out, std::uint64_t number) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, end);
}

MediaAnswer head_only(std::string_view text) { return MediaAnswer{.head = std::string(text), .file = {}}; }

}  // namespace

// The checks run from cheapest to costliest, and the order matters: the token is compared before
// the path is decoded, filtered or opened, so a request with another token never reaches the file
// system. Each early return is a head alone, with no file.
MediaAnswer plan_media_answer(const RequestHead& head, std::string_view token, const MediaReadFilter& filter) {
    if (head.method == "OPTIONS") return head_only(kPreflight);
    if (head.method != "GET" && head.method != "HEAD") return head_only(kMethodNotAllowed);
    std::string_view target = head.target;
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    // For "/T/abc?x=1" the token part is "T" and the encoded path "abc?x=1", cut to "abc" further
    // down. Without a second slash the encoded path is empty.
    std::size_t slash = target.find('/');
    std::string_view token_part = target.substr(0, slash);
    std::string_view encoded = slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
    if (!tokens_equal(token_part, token)) return head_only(kNotFound);
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    auto decoded = base64url_decode(encoded);
    if (!decoded || !utf8_valid(*decoded)) return head_only(kBadRequest);
    auto allowed = filter(*decoded);
    // A refused path gets the same 404 as another token or a file that cannot be opened, so the
    // answer does not tell which it was.
    if (!allowed) return head_only(kNotFound);
    // Only regular files are served, so that a FIFO cannot hold the connection.
    auto opened = open_regular(allowed.value());
    if (!opened) return head_only(kNotFound);
    MediaAnswer out{.head = {}, .file = std::move(opened).value()};
    // The size comes from the file already opened, and the range, the length and the total in the
    // headers all rest on this one value.
    const auto size = out.file->size();
    ByteRange range = parse_byte_range(head.range ? std::optional<std::string_view>(*head.range) : std::nullopt, size);
    if (range.kind == ByteRange::Kind::unsatisfiable) {
        out.head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */";
        add_number(out.head, size);
        out.head += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // The head is the entire answer here, so the file is closed now instead of being kept
        // while the head is sent.
        out.file.reset();
        return out;
    }
    const bool partial = range.kind == ByteRange::Kind::range;
    // Both ends are inclusive. Bytes 200 to 499 of a 1000-byte file give a length of 300 and
    // "Content-Range: bytes 200-499/1000". An empty file is handled apart, since size - 1 would
    // wrap around and last - first + 1 would count one byte that is not there.
    std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
    if (partial) first = range.first, last = range.last;
    const std::uint64_t length = size == 0 ? 0 : last - first + 1;
    out.head.reserve(512);
    out.head += partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    out.head += "Content-Type: ";
    // The type follows the path the filter returned, not the one in the request.
    out.head += media_content_type(allowed.value());
    out.head += "\r\nContent-Length: ";
    add_number(out.head, length);
    // The range's total is what the page's decoder reads the file's length from.
    out.head +=
        "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: "
        "Content-Range\r\nCross-Origin-Resource-Policy: "
        "cross-origin\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (partial) {
        out.head += "Content-Range: bytes ";
        add_number(out.head, first);
        out.head += "-";
        add_number(out.head, last);
        out.head += "/";
        add_number(out.head, size);
        out.head += "\r\n";
    }
    out.head += "\r\n";
    out.first = first;
    // For HEAD the headers still state the length a GET would have, while the body length given to
    // the sender is zero.
    out.length = head.method == "HEAD" ? 0 : length;
    // Covers HEAD and the empty file alike: with no bytes owed the file is let go, which keeps the
    // rule that an answer without a body carries no file.
    if (out.length == 0) out.file.reset();
    return out;
}

}  // namespace mirvane_lib::media
