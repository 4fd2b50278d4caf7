/*
 * Compares the head with known signatures in turn and answers at the first match. A head too short
 * for a signature simply fails that test.
 */
#include "links/sniff.hpp"

namespace mirvane_lib::links {

namespace {

bool at(std::string_view head, std::size_t offset, std::string_view bytes) {
    return head.size() >= offset + bytes.size() && head.compare(offset, bytes.size(), bytes) == 0;
}

}  // namespace

std::optional<std::string_view> sniff_media_kind(std::string_view head) {
    using namespace std::string_view_literals;
    const std::size_t n = head.size();
    if (n >= 8 && at(head, 4, "ftyp")) {
        // With 8 to 11 bytes the four-byte brand at offset 8 is incomplete, so the general answer
        // is given.
        if (n < 12) return "mp4";
        if (at(head, 8, "qt  ")) return "mov";
        if (at(head, 8, "M4A ")) return "m4a";
        return "mp4";
    }
    if (n >= 12 && at(head, 0, "RIFF") && at(head, 8, "WAVE")) return "wav";
    if (at(head, 0, "ID3")) return "mp3";
    // An MPEG audio frame starts with eleven set bits.
    if (n >= 2 && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) >= 0xE0)
        return "mp3";
    if (at(head, 0, "\x1A\x45\xDF\xA3"sv)) return "mkv";
    if (at(head, 0, "OggS")) return "ogg";
    if (at(head, 0, "fLaC")) return "flac";
    if (n >= 12 && at(head, 0, "FORM") && at(head, 8, "AIFF")) return "aiff";
    if (at(head, 0, "\x89PNG"sv)) return "png";
    // JPEG gets past the MPEG audio test above because its second byte, 0xD8, is below 0xE0.
    if (at(head, 0, "\xFF\xD8\xFF"sv)) return "jpg";
    if (at(head, 0, "GIF8")) return "gif";
    if (n >= 12 && at(head, 0, "RIFF") && at(head, 8, "WEBP")) return "webp";
    return std::nullopt;
}

}  // namespace mirvane_lib::links
