/*
 * Turns the bytes of a request into its method, target and Range value, and a Range value into
 * positions within a file. Bytes enter through add, which cuts them into lines for take_line, and
 * end hands over whatever piece is left. Both stop working once the state has left `more`. The
 * Range text is stored as it came, and is interpreted only when parse_byte_range gets it with a
 * file size.
 */
#include "media/request_head.hpp"

#include <algorithm>

#include "media/text.hpp"

namespace mirvane_lib {

ByteRange parse_byte_range(std::optional<std::string_view> value, std::uint64_t size) {
    using Kind = ByteRange::Kind;
    const ByteRange bad{Kind::unsatisfiable, 0, 0};
    // A missing header or another unit asks for the whole file, while a malformed range after
    // "bytes=" is unsatisfiable.
    if (!value) return {};
    std::string_view trimmed = media::trim_unicode(*value);
    if (trimmed.size() < 6 || !trimmed.starts_with("bytes=")) return {};
    std::string_view spec = trimmed.substr(6);
    spec = media::trim_unicode(spec.substr(0, spec.find(',')));
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return bad;
    std::string_view start = spec.substr(0, dash);
    std::string_view end = spec.substr(dash + 1);
    // An empty file has no last byte, and size - 1 below would wrap round.
    if (size == 0) return bad;
    if (!start.empty()) {
        auto first = media::parse_u64(start);
        if (!first) return bad;
        std::uint64_t last = size - 1;
        if (!end.empty()) {
            auto e = media::parse_u64(end);
            if (!e) return bad;
            // An end past the file is cut to its last byte: bytes=500-2000 of 1000 bytes gives 500
            // to 999.
            last = std::min(*e, size - 1);
        }
        if (*first >= size || last < *first) return bad;
        return {Kind::range, *first, last};
    }
    if (end.empty()) return bad;
    auto n = media::parse_u64(end);
    if (!n || *n == 0) return bad;
    // bytes=-200 of 1000 bytes gives 800 to 999; a suffix longer than the file starts at 0, where
    // the subtraction would wrap.
    return {Kind::range, *n > size ? 0 : size - *n, size - 1};
}

}  // namespace mirvane_lib

namespace mirvane_lib::media {

namespace {

bool is_range_name(std::string_view name) {
    if (name.size() != 5) return false;
    for (std::size_t k = 0; k < 5; ++k) {
        char c = name[k];
        if (static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != "range"[k]) return false;
    }
    return true;
}

}  // namespace

void RequestHeadReader::take_line(std::string_view line) {
    // The UTF-8 check, the split and the trims each pass over the line once.
    work_ += 4 * line.size();
    ++lines_;
    if (!utf8_valid(line)) {
        state_ = State::broken;
        return;
    }
    if (lines_ == 1) {
        auto words = split_unicode_ws(line);
        // Missing words leave their fields empty and do not break the head.
        if (words.size() > 0) head_.method = words[0];
        if (words.size() > 1) head_.target = words[1];
        return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    if (!is_range_name(trim_unicode(line.substr(0, colon)))) return;
    head_.range = std::string(trim_unicode(line.substr(colon + 1)));
}

RequestHeadReader::State RequestHeadReader::add(std::string_view bytes) {
    if (state_ != State::more) return state_;
    received_ += bytes.size();
    while (!bytes.empty()) {
        std::size_t nl = bytes.find('\n');
        work_ += nl == std::string_view::npos ? bytes.size() : nl + 1;
        if (nl == std::string_view::npos) {
            partial_.append(bytes);
            break;
        }
        // A line that came whole in this read is read where it lies; only a line cut by a read's
        // end was kept, and is completed here.
        std::string_view line;
        if (partial_.empty()) {
            line = bytes.substr(0, nl + 1);
        } else {
            // Joining first lets a "\r" from one read and a "\n" from the next still count as a
            // blank line.
            partial_.append(bytes.substr(0, nl + 1));
            line = partial_;
        }
        bytes.remove_prefix(nl + 1);
        if (lines_ > 0 && (line == "\n" || line == "\r\n")) {
            state_ = State::done;
            return state_;
        }
        take_line(line);
        // Cleared only after take_line, because line may be a view into partial_.
        partial_.clear();
        if (state_ != State::more) return state_;
    }
    return state_;
}

RequestHeadReader::State RequestHeadReader::end() {
    if (state_ != State::more) return state_;
    if (!partial_.empty()) {
        std::string line = std::move(partial_);
        partial_.clear();
        take_line(line);
        if (state_ != State::more) return state_;
    }
    // Input that ends before any byte came is also `done`, with an empty head.
    state_ = State::done;
    return state_;
}

}  // namespace mirvane_lib::media
