/*
 * Feeds the JSON readers text nested up to and past 256 levels. read_json and read_ordered_json
 * answer refusal with a discarded value, while parse_json_noting_repeats and require_json_depth
 * throw parse_error.
 */
#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "core/json_repeats.hpp"

using namespace mirvane_lib;

namespace {

// With an empty inner text the depth equals the number of opening brackets: nested(3) is [[[]]].
std::string nested(std::size_t depth, const char* inner = "") {
    std::string out(depth, '[');
    out += inner;
    return out + std::string(depth, ']');
}

TEST(JsonReader, RefusesNestingPastTheLimitBeforeParsingAndReadsEverythingElse) {
    struct Case {
        const char* name;
        std::string text;
        bool read;
    };
    // The object row is 200 arrays, one object and 60 arrays, 261 levels in all. In the escaped
    // backslash row the string closes early, so the 300 brackets after it count.
    const Case cases[] = {
        {"at the limit", nested(256), true},
        {"one past the limit", nested(257), false},
        {"a hundred thousand deep", nested(100000), false},
        {"objects count as arrays do", std::string(200, '[') + "{\"a\":" + nested(60) + "}" + std::string(200, ']'), false},
        {"brackets inside a string do not count", "[\"" + std::string(1000, '[') + "\"]", true},
        {"an escaped quote does not end the string", "[\"\\\"" + std::string(1000, '[') + "\"]", true},
        {"an escaped backslash does end it", "[\"\\\\\"," + nested(300) + "]", false},
        {"text that is not JSON", "[1,", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!read_json(c.text).is_discarded(), c.read) << c.name;
        EXPECT_EQ(!read_ordered_json(c.text).is_discarded(), c.read) << c.name;
    }
}

TEST(JsonReader, ThePagesMessagesAndOtherCallbackReadersRefuseDeepNestingAsAParseError) {
    std::vector<std::string> repeated;
    EXPECT_THROW(parse_json_noting_repeats(nested(100000), repeated), nlohmann::json::parse_error);
    // Shallow text must give the same value as the plain parser.
    EXPECT_EQ(parse_json_noting_repeats(nested(3), repeated), nlohmann::json::parse(nested(3)));
    EXPECT_THROW(require_json_depth(nested(257)), nlohmann::json::parse_error);
    EXPECT_NO_THROW(require_json_depth(nested(256)));
}

}  // namespace
