// Drive paths as the service accepts them, and the encodings its answers rely on.
#include <gtest/gtest.h>

#include "account/drive.hpp"
#include "core/crypto.hpp"
#include "site/oidc.hpp"

namespace {

// Checks three string rules the service applies to outside input: which drive paths it takes,
// which loopback redirect addresses it takes, and how strictly it decodes base64url. The tests
// call plain functions with literals, so they need no running service and share no state.
TEST(DrivePaths, AcceptAndRefuseLikeTheProgramChecksThem) {
    struct Case {
        std::string path;
        bool ok;
    };
    // The NUL case passes its length of 3, because a bare literal would stop at the NUL and become
    // the acceptable path "a".
    const Case cases[] = {
        {"projects/abc/project.mirvane", true},
        {"projects/.../x", true},
        {"My clip+1.mp4", true},
        {"\xC3\xBC.txt", true},
        {".hidden", true},
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
        {"", false},
        {"/projects/x", false},
        {"projects//x", false},
        {"projects/x/", false},
        {"projects/./x", false},
        {"projects/../x", false},
        {"..", false},
        {"a\\b", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7F", false},
        {"a\xC2\x85", false},  // U+0085, a C1 control
        {"bad\xFF", false},    // not UTF-8
        {"\xC0\xAF", false},   // an overlong "/"
    };
    for (const auto& c : cases) EXPECT_EQ(service::is_drive_path(c.path), c.ok) << c.path;
}

TEST(LoopbackRedirects, OnlyTheProgramsListenerIsAccepted) {
    EXPECT_TRUE(service::is_loopback_redirect("http://127.0.0.1:49152/callback"));
    EXPECT_TRUE(service::is_loopback_redirect("http://127.0.0.1:1/callback"));
    for (const char* bad : {"http://127.0.0.1:0/callback", "http://127.0.0.1:65536/callback",
                            "http://127.0.0.1/callback", "http://localhost:4000/callback",
                            "https://example.com/callback", "http://127.0.0.1:80/callback?x=1",
                            "http://127.0.0.1:80@evil.example/callback", "http://127.0.0.1:80/other"})
        EXPECT_FALSE(service::is_loopback_redirect(bad)) << bad;
}

TEST(Base64url, RoundTripsAndRefusesPaddingAndStrayBits) {
    // Bits 11111011 11111111 split into 62, 63 and 1111 padded with 00, which is 60: "-", "_",
    // "8".
    EXPECT_EQ(service::base64url("\xfb\xff"), "-_8");
    EXPECT_EQ(service::base64url_decode("-_8"), std::optional<std::string>("\xfb\xff"));
    EXPECT_FALSE(service::base64url_decode("-_8="));
    // "9" is 61, so its two spare bits are 01.
    EXPECT_FALSE(service::base64url_decode("-_9"));  // non-zero trailing bits
    EXPECT_FALSE(service::base64url_decode("a"));
}

}  // namespace
