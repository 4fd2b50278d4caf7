/*
 * Turns the text of a range header into inclusive byte positions inside a file of known size,
 * falling back to the whole file for anything it cannot read.
 */
#include "shell/http_range.hpp"

#include <charconv>
#include <string>

namespace mirvane_lib::shell {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first non-digit without an error, so "12x" would pass as 12 but for
    // the end check; a value too large for 64 bits sets ec.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size, std::uint64_t max_length) {
    if (!header) return {RangeOutcome::whole};
    std::string_view h = trim(*header);
    if (h.substr(0, 6) != "bytes=") return {RangeOutcome::whole};
    h = trim(h.substr(6));
    if (h.find(',') != std::string_view::npos) return {RangeOutcome::whole};
    auto dash = h.find('-');
    if (dash == std::string_view::npos) return {RangeOutcome::whole};
    auto from_text = trim(h.substr(0, dash));
    auto to_text = trim(h.substr(dash + 1));
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (from_text.empty()) {
        // "-N": the last N bytes.
        auto n = number(to_text);
        if (!n) return {RangeOutcome::whole};
        if (*n == 0 || size == 0) return {RangeOutcome::unsatisfiable};
        // With a size of 100, "-30" gives 70 to 99, and "-500" starts at 0 instead of wrapping
        // below it.
        first = *n >= size ? 0 : size - *n;
        last = size - 1;
    } else {
        auto f = number(from_text);
        if (!f) return {RangeOutcome::whole};
        first = *f;
        if (first >= size) return {RangeOutcome::unsatisfiable};
        if (to_text.empty()) {
            last = size - 1;
        } else {
            auto t = number(to_text);
            if (!t || *t < first) return {RangeOutcome::whole};
            last = *t >= size ? size - 1 : *t;
        }
    }
    // A max_length of 0 means no cut. With a limit of 10, "0-99" becomes 0 to 9. Both bounds are
    // below size here, so the sum cannot overflow.
    if (max_length > 0 && last - first + 1 > max_length) last = first + max_length - 1;
    return {RangeOutcome::partial, {first, last}};
}

}  // namespace mirvane_lib::shell
