/*
 * Pins what crosses between the page and the program in both directions. Inbound, a request path
 * becomes a command name, and the content type decides whether the body is parsed as JSON or kept
 * as bytes. Outbound, an Answer becomes a status, content type and body. Malformed input comes
 * back as nullopt or a TextAnswer.
 */
#include <gtest/gtest.h>

#include "shell/ipc_wire.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::shell;

TEST(IpcWire, CommandNamesComeFromThePath) {
    EXPECT_EQ(command_from_path("/settings_get"), "settings_get");
    // After the leading slash is dropped, %3A decodes to a colon and %7C to a bar.
    EXPECT_EQ(command_from_path("/plugin%3Awindow%7Cset_title"), "plugin:window|set_title");
    EXPECT_EQ(command_from_path("/Window_Ready"), "Window_Ready");  // matched exactly later
    EXPECT_EQ(command_from_path("/"), std::nullopt);
    EXPECT_EQ(command_from_path(""), std::nullopt);
    EXPECT_EQ(command_from_path("/bad%"), std::nullopt);
}

TEST(IpcWire, BodiesAreJsonOnlyWhenTheTypeSaysSo) {
    auto as_bytes = [](std::string s) { return Bytes(s.begin(), s.end()); };
    auto json = body_from_request({{"content-type", "application/json"}}, as_bytes(R"({"a":1})"));
    ASSERT_EQ(json.index(), 0u);
    EXPECT_EQ(std::get<nlohmann::json>(std::get<0>(json))["a"], 1);

    // Parameters after the media type don't stop the JSON match, and zero bytes give an empty
    // object, not a parse error.
    auto empty = body_from_request({{"content-type", "application/json; charset=utf-8"}}, {});
    ASSERT_EQ(empty.index(), 0u);
    EXPECT_TRUE(std::get<nlohmann::json>(std::get<0>(empty)).is_object());

    Bytes png{0x89, 'P', 'N', 'G', 0x00, 0xff};
    auto raw = body_from_request({{"content-type", "application/octet-stream"}, {"x-dir", "/tmp"}}, png);
    ASSERT_EQ(raw.index(), 0u);
    EXPECT_EQ(std::get<Bytes>(std::get<0>(raw)), png);

    // args occurs twice inside job, so its JSON Pointer is reported, yet the request is still
    // accepted.
    std::vector<std::string> repeated;
    auto twice = body_from_request({{"content-type", "application/json"}},
                                   as_bytes(R"({"job":{"args":[],"args":["x"]},"n":1})"), &repeated);
    ASSERT_EQ(twice.index(), 0u);
    EXPECT_EQ(repeated, std::vector<std::string>{"/job/args"});

    auto bad = body_from_request({{"content-type", "application/json"}}, as_bytes("{nope"));
    ASSERT_EQ(bad.index(), 1u);
    EXPECT_NE(std::get<TextAnswer>(bad).text.find("not JSON"), std::string::npos);
}

TEST(IpcWire, EachAnswerKindHasItsOwnWireForm) {
    struct Case { Answer answer; unsigned status; const char* type; std::string body; };
    // The ordered JSON keeps b before a. The byte answer starts with zeros, so its expected string
    // needs the explicit length 4. The byte 0xff is not valid UTF-8 and becomes U+FFFD, encoded EF
    // BF BD.
    const Case cases[] = {
        {JsonAnswer{nlohmann::ordered_json{{"b", 1}, {"a", 2}}}, 200, "application/json", R"({"b":1,"a":2})"},
        {JsonAnswer{nullptr}, 200, "application/json", "null"},
        {AppError::not_found(), 400, "application/json", R"({"code":"not_found","message":"That file is missing."})"},
        {TextAnswer{"Command nope not found"}, 400, "text/plain; charset=utf-8", "Command nope not found"},
        {BytesAnswer{Bytes{0, 0, 128, 63}}, 200, "application/octet-stream", std::string("\0\0\x80\x3f", 4)},
        {JsonAnswer{nlohmann::ordered_json(std::string("bad \xff utf"))}, 200, "application/json",
         "\"bad \xEF\xBF\xBD utf\""},
    };
    for (const auto& c : cases) {
        WireAnswer w = encode_answer(c.answer);
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(w.content_type, c.type);
        EXPECT_EQ(w.body, c.body);
    }
}
