/*
 * Checks the helpers that upload code shares, through plain calls without a network or a running
 * job. File reads are tried against a small real file in a temporary folder, while the address,
 * content type, session and account id helpers are fed literal values. The tests share no state
 * and can run in any order. Between them they fix what callers rely on at the edges: half-open
 * ranges, an error instead of a short read, and a session that becomes an object whatever it held
 * before.
 */
#include "social/uploads/transport.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::social;

TEST(UploadTransport, ReadsExactlyTheRangeAskedFor) {
    test_support::TempFolder folder;
    test_support::write_text(folder / "v.mp4", "0123456789");
    Job job{.file = folder / "v.mp4", .size = 10};
    struct Case {
        std::uint64_t start, end;
        std::string expected;
    };
    // The end is exclusive, so 7 to 10 gives the three bytes "789". A range whose ends are equal
    // succeeds with no bytes and is not an error.
    for (const Case& c : std::vector<Case>{{0, 4, "0123"}, {7, 10, "789"}, {5, 5, ""}, {0, 10, "0123456789"}}) {
        auto bytes = read_file_chunk(job, c.start, c.end);
        ASSERT_TRUE(bytes) << c.start;
        EXPECT_EQ(*bytes, c.expected);
    }
}

TEST(UploadTransport, ARangePastTheEndOrAMissingFileFails) {
    test_support::TempFolder folder;
    test_support::write_text(folder / "v.mp4", "0123456789");
    Job job{.file = folder / "v.mp4", .size = 10};
    // The file has 10 bytes, so an end of 11 is one too many. The read fails as a whole instead of
    // handing back the five bytes that do exist.
    auto past = read_file_chunk(job, 5, 11);
    ASSERT_FALSE(past);
    EXPECT_EQ(error_message(past.error()), "Mirvane couldn't read or write a file: unexpected end of file");
    std::filesystem::remove(job.file);
    auto gone = read_file_chunk(job, 0, 1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(error_message(gone.error()), "That file is missing.");
    // A folder exists but can't be read as a file. The wording of that error is left open, so just
    // the failure is checked.
    job.file = folder.path();
    EXPECT_FALSE(read_file_chunk(job, 0, 1));
}

TEST(UploadTransport, OnlyHttpsAddressesOnAnAllowedHostPass) {
    const std::vector<std::string> allowed = {"upload.example", "other.example"};
    struct Case {
        const char* address;
        bool passes;
    };
    // A host passes when it equals an allowed one or is a subdomain of it, in either letter case.
    // The dot before the name matters: "eu.upload.example" passes and "notupload.example" doesn't.
    // Port 443 may be spelled out because it is the https default.
    const std::vector<Case> cases = {
        {"https://upload.example/put?id=1", true},
        {"https://eu.upload.example/put", true},
        {"https://upload.example:443/put", true},
        {"https://UPLOAD.Example/put", true},
        {"https://x.other.example/", true},
        {"http://upload.example/put", false},
        {"https://upload.example:8443/put", false},
        {"https://user@upload.example/put", false},
        {"https://user:pw@upload.example/put", false},
        {"https://notupload.example/put", false},
        {"https://upload.example.evil.com/put", false},
        {"https://127.0.0.1/put", false},
        {"not a url", false},
        {"//upload.example/put", false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto checked = check_upload_address(c.address, allowed);
        EXPECT_EQ(checked.ok(), c.passes) << c.address;
        if (!checked) {
            EXPECT_EQ(error_message(checked.error()), "The network sent an upload address Mirvane doesn't trust");
        }
    }
    // Callers should use the returned address, not the one they passed in: the host comes back in
    // lower case and the default port is gone.
    EXPECT_EQ(check_upload_address("https://UPLOAD.example:443/p", allowed)->url, "https://upload.example/p");
}

TEST(UploadTransport, ContentTypeFollowsTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The extension is compared without regard to case and taken from the file name alone, so the
    // dot in the folder "/a.mov" has no effect. Unknown or absent extensions fall back to mp4.
    for (const Case& c : std::vector<Case>{{"/a/clip.MOV", "video/quicktime"},
                                          {"/a/clip.webm", "video/webm"},
                                          {"/a/clip.mp4", "video/mp4"},
                                          {"/a/clip", "video/mp4"},
                                          {"/a.mov/clip", "video/mp4"},
                                          {"/a/clip.mkv", "video/mp4"}})
        EXPECT_EQ(video_content_type(c.path), c.type) << c.path;
}

TEST(UploadTransport, SessionWritersMakeAnObjectAndReplaceAMember) {
    Job job;
    job.session = nullptr;
    set_session_text(job, "a", "x");
    EXPECT_EQ(job.session, nlohmann::json({{"a", "x"}}));
    // Writing to a name that exists replaces its value, even with another type: "a" goes from text
    // to a number.
    set_session_number(job, "a", 7);
    set_session_integer(job, "b", -2);
    set_session_zero(job, "c");
    set_session_value(job, "d", {1, 2});
    EXPECT_EQ(job.session, nlohmann::json({{"a", 7}, {"b", -2}, {"c", 0}, {"d", {1, 2}}}));
    // A session that isn't an object is thrown away on the first write, so the array's content
    // doesn't survive.
    job.session = nlohmann::json::array({1});
    set_session_text(job, "a", "y");
    EXPECT_EQ(job.session, nlohmann::json({{"a", "y"}}));
}

TEST(UploadTransport, TheRemoteIdIsWhatFollowsTheFirstColon) {
    // Later colons belong to the id, so the cut must be at the first one. A key without a colon
    // yields nothing rather than the key itself.
    EXPECT_EQ(account_remote_id("linkedin:urn:li:person:1"), "urn:li:person:1");
    EXPECT_EQ(account_remote_id("facebook:"), "");
    EXPECT_EQ(account_remote_id("nocolon"), "");
}

}  // namespace
