// The depth-checked JSON reader: one pass over the text counting open arrays and objects outside
// strings, then nlohmann's own parser, which is iterative, on text known to be shallow enough.
// Text that is not JSON may be measured wrongly past its first fault, but the parser stops there.
#include "core/json_reader.hpp"

namespace mirvane_lib {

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
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

nlohmann::json read_json(std::string_view text) {
    if (!json_depth_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::ordered_json read_ordered_json(std::string_view text) {
    if (!json_depth_within(text)) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return nlohmann::ordered_json::parse(text, nullptr, false);
}

void require_json_depth(std::string_view text) {
    if (!json_depth_within(text))
        throw nlohmann::json::parse_error::create(101, 0, "arrays and objects nest too deeply", nullptr);
}

}  // namespace mirvane_lib
