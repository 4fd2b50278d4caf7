/*
 * Parses JSON while recording, as JSON pointers, the keys that an object gives more than once,
 * which the parsed value itself can no longer show. The parser's callback keeps a stack with one
 * frame per open container, and each frame knows its own pointer and its current key or index.
 * repeats_under then narrows the recorded list to one part of the document.
 */
#include "core/json_repeats.hpp"

#include <unordered_set>

#include "core/json_reader.hpp"

namespace mirvane_lib {

namespace {

// Escapes character by character, so a key holding "~1" becomes "~01" and stays distinct from the
// key "/", which becomes "~1".
std::string escape_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

struct Frame {
    bool object = false;
    std::string pointer;
    std::unordered_set<std::string> keys;
    std::string key;
    std::size_t index = 0;
};

}  // namespace

nlohmann::json parse_json_noting_repeats(std::string_view text, std::vector<std::string>& repeated) {
    using E = nlohmann::json::parse_event_t;
    std::vector<Frame> stack;
    // Builds the pointer of the value now starting. It must run before its frame is pushed, while
    // the top of the stack is still the parent.
    auto child_pointer = [&]() -> std::string {
        if (stack.empty()) return "";
        const Frame& f = stack.back();
        return f.pointer + "/" + (f.object ? escape_token(f.key) : std::to_string(f.index));
    };
    auto value_done = [&] {
        if (!stack.empty() && !stack.back().object) ++stack.back().index;
    };
    auto callback = [&](int, E event, nlohmann::json& parsed) {
        switch (event) {
            case E::object_start: stack.push_back(Frame{.object = true, .pointer = child_pointer()}); break;
            case E::array_start: stack.push_back(Frame{.object = false, .pointer = child_pointer()}); break;
            case E::key: {
                Frame& f = stack.back();
                f.key = parsed.get<std::string>();
                // In {"a":[{"b":1,"b":2}]} the second b records "/a/0/b"; a third would record it
                // again.
                if (!f.keys.insert(f.key).second) repeated.push_back(f.pointer + "/" + escape_token(f.key));
                break;
            }
            case E::object_end:
            case E::array_end:
                if (!stack.empty()) stack.pop_back();
                // After the pop the parent is on top, so a finished container counts as one
                // element of an enclosing array.
                value_done();
                break;
            case E::value: value_done(); break;
        }
        return true;
    };
    // The depth is judged first: the pointers kept for each level would otherwise grow with the
    // square of a hostile nesting.
    require_json_depth(text);
    return nlohmann::json::parse(text.begin(), text.end(), callback);
}

// Keeps the pointers strictly below prefix and makes them relative to it: under "/a", "/a/b" gives
// "/b", while "/a" and "/ab" are left out. The prefix must already be escaped as the pointers are.
std::vector<std::string> repeats_under(const std::vector<std::string>& repeated, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& p : repeated)
        if (p.size() > prefix.size() && p.starts_with(prefix) && p[prefix.size()] == '/') out.push_back(p.substr(prefix.size()));
    return out;
}

}  // namespace mirvane_lib
