// Arguments read from the page: numbers and booleans are taken only in their own type and range.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/ipc.hpp"

using namespace mirvane_lib;

namespace {

// The command name is fixed because the expected messages quote it. The text must be valid JSON,
// since parse throws otherwise.
Invocation call_with(const std::string& args) {
    return Invocation{.command = "waveform", .body = nlohmann::json::parse(args)};
}

// Flattens value and refusal into one string so a table row can hold either. The dump keeps the
// type visible: 7 read as double gives "ok 7.0", as uint32_t "ok 7".
template <class T>
std::string read_text(const std::string& args) {
    auto r = arg<T>(call_with(args), "n");
    if (r.ok()) return "ok " + nlohmann::json(r.value()).dump();
    return std::move(r).error().text;
}

TEST(Arguments, NumbersAreTakenOnlyInTheirOwnTypeAndRange) {
    // A number that is out of range or has a fraction gets this sentence as it stands; a value of
    // another type gets ", got" and the type name added.
    const std::string u32 = "invalid args `n` for command `waveform`: expected a whole number from 0 to 4294967295";
    struct Case {
        std::string args;
        std::string as_u32;
        std::string as_double;
        std::string as_bool;
    };
    const std::string not_bool = "invalid args `n` for command `waveform`: expected a boolean, got ";
    const std::string not_number = "invalid args `n` for command `waveform`: expected a number, got ";
    // Whole numbers are judged by value, not spelling: 3.0 is read as 3 while 2.5 is refused.
    // 4294967295 is the largest uint32_t, and one more is refused rather than wrapped to 0.
    const Case cases[] = {
        {R"({"n": 7})", "ok 7", "ok 7.0", not_bool + "number"},
        {R"({"n": -5})", u32, "ok -5.0", not_bool + "number"},
        {R"({"n": 4294967296})", u32, "ok 4294967296.0", not_bool + "number"},
        {R"({"n": 4294967295})", "ok 4294967295", "ok 4294967295.0", not_bool + "number"},
        {R"({"n": 2.5})", u32, "ok 2.5", not_bool + "number"},
        {R"({"n": 3.0})", "ok 3", "ok 3.0", not_bool + "number"},
        {R"({"n": 1e300})", u32, "ok 1e+300", not_bool + "number"},
        {R"({"n": true})", u32 + ", got boolean", not_number + "boolean", "ok true"},
        {R"({"n": "12"})", u32 + ", got string", not_number + "string", not_bool + "string"},
        {R"({"n": null})", u32 + ", got null", not_number + "null", not_bool + "null"},
        {R"({"n": [1]})", u32 + ", got array", not_number + "array", not_bool + "array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_text<std::uint32_t>(c.args), c.as_u32) << c.args;
        EXPECT_EQ(read_text<double>(c.args), c.as_double) << c.args;
        EXPECT_EQ(read_text<bool>(c.args), c.as_bool) << c.args;
    }
    EXPECT_EQ(read_text<std::int8_t>(R"({"n": -129})"),
              "invalid args `n` for command `waveform`: expected a whole number from -128 to 127");
    // This is the largest uint64_t. Converted to int64_t before the range check it would become -1
    // and pass, so the check has to come first.
    EXPECT_EQ(read_text<std::int64_t>(R"({"n": 18446744073709551615})"),
              "invalid args `n` for command `waveform`: expected a whole number from -9223372036854775808 to "
              "9223372036854775807");
}

TEST(Arguments, OptionalNumbersAreJudgedTheSameWayAndNullMeansAbsent) {
    // The same null is refused by arg; here it succeeds with an empty optional.
    auto absent = opt_arg<std::uint32_t>(call_with(R"({"n": null})"), "n");
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent.value().has_value());
    auto height = opt_arg<std::uint32_t>(call_with(R"({"n": true})"), "n");
    ASSERT_FALSE(height.ok());
    EXPECT_EQ(std::move(height).error().text,
              "invalid args `n` for command `waveform`: expected a whole number from 0 to 4294967295, got boolean");
    // 0.25 is exact in binary, so comparing with equality holds.
    auto given = opt_arg<double>(call_with(R"({"n": 0.25})"), "n");
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(given.value(), 0.25);
}

}  // namespace
