/*
 * Reads graph text with a cursor: each helper takes a string_view by reference and shortens it
 * from the front, so what is left is what the next step sees. parse_filter_graph runs a filter's
 * option text through ffmpeg_token once, and parse_filter_options runs each value through it
 * again, which undoes the two levels of quoting in order. A label, name or separator that does not
 * fit ends the parse with nullopt, without a partial list.
 */
#include "ffmpeg_args/filter_graph.hpp"

namespace mirvane_lib::ffmpeg_args {

namespace {

constexpr std::string_view white = " \n\t\r";

bool is_white(char c) { return white.find(c) != std::string_view::npos; }

void skip_white(std::string_view& text) {
    while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
}

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '/' || c == '.';
}

// A "[label]" at the front of the text; false when ffmpeg would refuse it.
bool take_label(std::string_view& text, std::vector<std::string>& labels) {
    text.remove_prefix(1);  // '['
    std::string name = ffmpeg_token(text, "]");
    // Refuses both "[]" and a label whose closing bracket never comes, such as "[a".
    if (name.empty() || text.empty() || text.front() != ']') return false;
    text.remove_prefix(1);
    labels.push_back(std::move(name));
    return true;
}

}  // namespace

std::string ffmpeg_token(std::string_view& text, std::string_view terms) {
    skip_white(text);
    std::string out;
    // With `a` and a plain space the result is "a"; with a backslash before the space it is "a ",
    // because keep then stands at 2.
    std::size_t keep = 0;  // everything before this index was quoted or escaped and stays
    std::size_t p = 0;
    while (p < text.size() && terms.find(text[p]) == std::string_view::npos) {
        char c = text[p++];
        // A backslash that is the very last character has nothing to escape and is kept as text by
        // the last branch.
        if (c == '\\' && p < text.size()) {
            out += text[p++];
            keep = out.size();
        } else if (c == '\'') {
            while (p < text.size() && text[p] != '\'') out += text[p++];
            // An unclosed quote runs to the end of the text and leaves keep alone, so its trailing
            // white space is trimmed.
            if (p < text.size()) {
                ++p;
                keep = out.size();
            }
        } else {
            out += c;
        }
    }
    while (out.size() > keep && is_white(out.back())) out.pop_back();
    // The terminator itself stays at the front, since callers look at it to decide what follows.
    text.remove_prefix(p);
    return out;
}

std::vector<FilterOption> parse_filter_options(std::string_view options) {
    std::vector<FilterOption> out;
    while (!options.empty()) {
        FilterOption option;
        // A key is a run of key characters, optional white space, then '='; without one the
        // value is positional and read from the same place.
        std::string_view probe = options;
        skip_white(probe);
        std::size_t n = 0;
        while (n < probe.size() && is_key_char(probe[n])) ++n;
        std::string_view key = probe.substr(0, n);
        std::string_view rest = probe.substr(n);
        skip_white(rest);
        // "w=1280" gives key "w"; in "1280:-2" the run "1280" is followed by ':', so options has
        // not moved and the value is read from its start.
        if (!rest.empty() && rest.front() == '=') {
            option.key = std::string(key);
            rest.remove_prefix(1);
            options = rest;
        }
        option.value = ffmpeg_token(options, ":");
        out.push_back(std::move(option));
        if (!options.empty()) options.remove_prefix(1);  // the ':' between options
    }
    return out;
}

std::optional<std::vector<FilterUse>> parse_filter_graph(std::string_view graph) {
    if (graph.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<FilterUse> filters;
    std::string_view text = graph;
    char separator = 0;
    do {
        skip_white(text);
        FilterUse use;
        while (!text.empty() && text.front() == '[') {
            if (!take_label(text, use.inputs)) return std::nullopt;
            skip_white(text);
        }
        use.name = ffmpeg_token(text, "=,;[");
        if (use.name.empty()) return std::nullopt;
        if (!text.empty() && text.front() == '=') {
            text.remove_prefix(1);
            // The text `a\\:b` leaves this call as `a\:b`, so the colon is still escaped when
            // parse_filter_options splits at ':', and the value ends up as `a:b`.
            std::string options = ffmpeg_token(text, "[],;");
            use.options = parse_filter_options(options);
        }
        while (!text.empty() && text.front() == '[') {
            if (!take_label(text, use.outputs)) return std::nullopt;
            skip_white(text);
        }
        filters.push_back(std::move(use));
        skip_white(text);
        // Zero stands for the end of the text, which is unambiguous only because a NUL byte was
        // refused at the top.
        separator = text.empty() ? 0 : text.front();
        if (!text.empty()) text.remove_prefix(1);
    } while (separator == ',' || separator == ';');
    // Catches a stray character such as the ']' in "scale=1]". A trailing ';' is refused earlier,
    // by the empty name in the next round.
    if (separator != 0) return std::nullopt;
    return filters;
}

}  // namespace mirvane_lib::ffmpeg_args
