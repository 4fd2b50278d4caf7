// The depth-checked JSON reader: one pass over the text counting open arrays and objects outside
// strings, then nlohmann's own parser, which is iterative, on text known to be shallow enough.
#include "core/json_reader.hpp"

namespace service {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// The end of the string token that begins at `at` (its opening quote), past its closing quote.
std::size_t string_end(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') ++at;
        else if (text[at] == '"') return at + 1;
    }
    return text.size();
}

// The end of the value that begins at `at`, in valid text.
std::size_t value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    char first = text[at];
    if (first == '"') return string_end(text, at);
    if (first == '[' || first == '{') {
        std::size_t depth = 0;
        while (at < text.size()) {
            char c = text[at];
            if (c == '"') {
                at = string_end(text, at);
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            else if ((c == ']' || c == '}') && --depth == 0) return at + 1;
            ++at;
        }
        return at;
    }
    // A number, true, false or null: up to the next separator.
    while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
    return at;
}

}  // namespace

bool json_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                // A stray closer is the parser's to refuse; it never lowers the count below zero.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

bool json_valid(std::string_view text) {
    // nlohmann's reader ends its input at a NUL, so "{}\0anything" would pass as "{}".
    if (text.find('\0') != std::string_view::npos || !json_depth_within(text)) return false;
    return nlohmann::json::accept(text);
}

nlohmann::json read_json(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || !json_depth_within(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

std::optional<std::string_view> JsonMembers::find(std::string_view name) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->first == name) return it->second;
    return std::nullopt;
}

std::optional<std::string> JsonMembers::string(std::string_view name) const {
    auto value = find(name);
    if (!value || value->empty() || value->front() != '"') return std::nullopt;
    auto parsed = nlohmann::json::parse(*value, nullptr, false);
    if (!parsed.is_string()) return std::nullopt;
    return parsed.get<std::string>();
}

std::optional<std::string_view> JsonMembers::object(std::string_view name) const {
    auto value = find(name);
    if (!value || value->empty() || value->front() != '{') return std::nullopt;
    return value;
}

std::optional<JsonMembers> json_members(std::string_view text) {
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    JsonMembers out;
    at = skip_space(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        std::size_t name_end = string_end(text, at);
        // Names are short and may hold escapes: the parser reads them.
        auto name = nlohmann::json::parse(text.substr(at, name_end - at), nullptr, false);
        at = skip_space(text, name_end);
        if (!name.is_string() || at >= text.size() || text[at] != ':') return std::nullopt;
        std::size_t start = skip_space(text, at + 1);
        std::size_t end = value_end(text, start);
        out.members.emplace_back(name.get<std::string>(), text.substr(start, end - start));
        at = skip_space(text, end);
        if (at < text.size() && text[at] == ',') at = skip_space(text, at + 1);
    }
    return out;
}

std::string json_compact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char c = text[at];
        if (c == '"') {
            std::size_t end = string_end(text, at);
            out.append(text.substr(at, end - at));
            at = end;
        } else {
            if (!is_space(c)) out += c;
            ++at;
        }
    }
    return out;
}

}  // namespace service
