// The drive against the real server: version tags, conditional writes, limits, listings and usage.
#include <atomic>
#include <barrier>
#include <thread>

#include "service/service_harness.hpp"

namespace service_test {
namespace {

// Ends in a slash, so a drive path is appended directly. Tests that need a malformed path append
// it here themselves and skip encoded().
constexpr const char* kFiles = "/api/apps/v1/drive/files/";

// A drive path in the address as the program writes it: each byte but letters, digits, "*", "-",
// "." and "_" percent-encoded, the "/" between segments kept.
std::string encoded(const std::string& path) {
    std::string out;
    // Room for a percent sign, two hex digits and the terminating zero: a "+" (0x2B) becomes
    // "%2B".
    char hex[4];
    // The bytes must be unsigned. With a signed char, a byte such as 0xC3 would be negative, which
    // isalnum does not allow, and would print as FFFFFFC3, which snprintf would cut to "%FF".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_' || c == '/') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// One account's use of a running service: every call sends this token. The service is held by
// reference, so it must outlive the Drive. Calls return the raw result or its JSON and check
// nothing, which leaves each test to expect success or refusal.
struct Drive {
    const RunningService& svc;
    std::string token;

    // The If-Match header goes out only when conditional is true; an if_match given without it is
    // dropped. The flag is separate so that a header with an empty value and no header at all
    // remain two different requests.
    httplib::Result put(const std::string& path, const std::string& body, const std::string& if_match = "",
                        bool conditional = false) const {
        auto headers = bearer(token);
        if (conditional) headers.emplace("If-Match", if_match);
        return svc.client().Put(kFiles + encoded(path), headers, body, "application/octet-stream");
    }
    httplib::Result get(const std::string& path) const {
        return svc.client().Get(kFiles + encoded(path), bearer(token));
    }
    // Unlike put and get, this takes a prefix that is already encoded, so that a test decides how
    // a space, a percent sign or a slash is written in the query.
    Json list(const std::string& encoded_prefix) const {
        return json_of(svc.client().Get("/api/apps/v1/drive/files?prefix=" + encoded_prefix, bearer(token)));
    }
    Json usage() const { return json_of(svc.client().Get("/api/apps/v1/drive/usage", bearer(token))); }
};

TEST(Drive, WritesReadsAndDeletesFilesWithVersionTags) {
    RunningService svc;
    Drive drive{svc, drive_tokens(svc)["access_token"]};

    auto created = drive.put("projects/p1/project.mirvane", "{\"v\":1}");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    Json answer = json_of(created);
    std::string tag = answer["etag"];
    // The tag is given both in the JSON body and in the header, and the two must agree, since a
    // client may take either one for its next If-Match.
    EXPECT_EQ(created->get_header_value("etag"), tag);
    // The text {"v":1} is seven bytes long.
    EXPECT_EQ(answer["size"], 7);

    auto read = drive.get("projects/p1/project.mirvane");
    EXPECT_EQ(read->status, 200);
    EXPECT_EQ(read->body, "{\"v\":1}");
    EXPECT_EQ(read->get_header_value("etag"), tag);

    // A write naming the current tag goes through and changes the tag; a stale tag is 412.
    auto second = drive.put("projects/p1/project.mirvane", "{\"v\":2}", tag, true);
    // 201 is for a file that was not there before, 200 for one that was replaced.
    EXPECT_EQ(second->status, 200);
    std::string tag2 = json_of(second)["etag"];
    EXPECT_NE(tag2, tag);
    auto stale = drive.put("projects/p1/project.mirvane", "{\"v\":3}", tag, true);
    EXPECT_EQ(stale->status, 412);
    EXPECT_TRUE(json_of(stale)["error_description"].is_string());
    // Reading back shows that the refused write left the second version in place, not just that it
    // was answered 412.
    EXPECT_EQ(drive.get("projects/p1/project.mirvane")->body, "{\"v\":2}");
    // An if-match on a file that is not there fails too; no if-match overwrites.
    EXPECT_EQ(drive.put("projects/p1/other", "x", tag2, true)->status, 412);
    EXPECT_EQ(drive.put("projects/p1/project.mirvane", "{\"v\":4}")->status, 200);

    EXPECT_EQ(drive.get("projects/p1/missing")->status, 404);
    EXPECT_EQ(svc.client().Delete(std::string(kFiles) + "projects/p1/project.mirvane", bearer(drive.token))->status, 204);
    EXPECT_EQ(drive.get("projects/p1/project.mirvane")->status, 404);
    // A second delete finds nothing and says so with 404; it does not repeat the 204.
    EXPECT_EQ(svc.client().Delete(std::string(kFiles) + "projects/p1/project.mirvane", bearer(drive.token))->status, 404);
}

// Each odd If-Match value is tried on a file that exists and on one that does not. Were such a
// header treated as absent, the first write would overwrite (200) and the second would create
// (201).
TEST(Drive, ATagThatNoVersionCarriesRefusesTheWriteWhetherOrNotTheFileIsThere) {
    RunningService svc;
    Drive drive{svc, drive_tokens(svc)["access_token"]};
    const std::string doc = "projects/p1/project.mirvane";
    ASSERT_EQ(drive.put(doc, "{\"v\":1}")->status, 201);

    // The empty entity-tag is how an empty tag travels; a weak tag and a list of nothing match
    // nothing either.
    for (const std::string if_match : {"\"\"", "W/\"\"", ",", " , "}) {
        SCOPED_TRACE(if_match);
        EXPECT_EQ(drive.put(doc, "{\"v\":2}", if_match, true)->status, 412);
        EXPECT_EQ(drive.put("projects/p1/new", "x", if_match, true)->status, 412);
    }
    // Checked once after the loop: none of the four values may have changed the document or
    // created the new file.
    EXPECT_EQ(drive.get(doc)->body, "{\"v\":1}");
    EXPECT_EQ(drive.get("projects/p1/new")->status, 404);
}

TEST(Drive, ListsByPrefixAndReportsUsage) {
    RunningService svc;
    Drive drive{svc, drive_tokens(svc)["access_token"]};
    // Six files of five bytes each, which gives the 30 bytes of usage expected below. They are
    // stored out of path order, and the names hold characters that a query or a pattern match
    // could misread.
    for (const char* path : {"projects/a/project.mirvane", "projects/a/media/h1.mp4", "projects/b/project.mirvane",
                             "projects_x", "notes/My clip+1.txt", "notes/%.txt"})
        ASSERT_EQ(drive.put(path, "12345")->status, 201) << path;

    // Keeps the order of the listing, so the comparisons below also check sorting: media/h1.mp4
    // was written after project.mirvane but must come first.
    auto paths = [](const Json& listing) {
        std::vector<std::string> out;
        for (const auto& f : listing["files"]) out.push_back(f["path"]);
        return out;
    };
    EXPECT_EQ(paths(drive.list("projects%2F")), (std::vector<std::string>{"projects/a/media/h1.mp4",
                                                                           "projects/a/project.mirvane",
                                                                           "projects/b/project.mirvane"}));
    EXPECT_EQ(paths(drive.list("projects%2Fa%2Fmedia%2F")), (std::vector<std::string>{"projects/a/media/h1.mp4"}));
    // Percent and underscore are plain characters of a prefix, not patterns.
    EXPECT_EQ(paths(drive.list("notes%2F%25")), (std::vector<std::string>{"notes/%.txt"}));
    // As a pattern, the underscore would stand for any one character and bring in the three files
    // under "projects/" as well.
    EXPECT_EQ(paths(drive.list("projects_")), (std::vector<std::string>{"projects_x"}));
    // In a query a plus sign stands for a space, so this prefix is "notes/My clip". The plus in
    // the file's own name was sent by put as %2B.
    EXPECT_EQ(paths(drive.list("notes%2FMy+clip")), (std::vector<std::string>{"notes/My clip+1.txt"}));
    EXPECT_EQ(drive.list("")["files"].size(), 6u);
    // A prefix is plain text and need not end at a slash; this one matches the single file under
    // projects/b.
    Json entry = drive.list("projects%2Fb")["files"][0];
    EXPECT_TRUE(entry["modified"].is_string());
    EXPECT_TRUE(entry["etag"].is_string());

    Json usage = drive.usage();
    EXPECT_EQ(usage["used"], 30);
    EXPECT_EQ(usage["files"], 6);
    EXPECT_TRUE(usage["maxFile"].is_number_integer());
    EXPECT_TRUE(usage["quota"].is_number_integer());

    // Another account sees none of it.
    Drive other{svc, drive_tokens(svc, "other@example.com")["access_token"]};
    EXPECT_TRUE(other.list("")["files"].empty());
    EXPECT_EQ(other.get("projects/a/project.mirvane")->status, 404);
}

TEST(Drive, RefusesBadPathsAndMissingTokens) {
    RunningService svc;
    Drive drive{svc, drive_tokens(svc)["access_token"]};
    // Appended without encoded(), which would turn "%2E" into "%252E" and so into a harmless name.
    // The cases are dot segments, plain and encoded, empty segments in the middle and at the end,
    // control characters (C2 85 is U+0085 in UTF-8), a backslash, and a byte that is not valid
    // UTF-8.
    for (const char* raw : {"a/../b", "a/%2E%2E/b", "..", "a/./b", "a//b", "a/b/", "a%00b", "a%01b", "a%0Ab",
                            "a%7Fb", "a%C2%85b", "a%5Cb", "a%FFb"}) {
        // The token is a good one, so a 400 can only be about the path. Writing and reading must
        // both refuse it.
        auto r = svc.client().Put(std::string(kFiles) + raw, bearer(drive.token), "x", "application/octet-stream");
        ASSERT_TRUE(r) << raw;
        EXPECT_EQ(r->status, 400) << raw;
        EXPECT_EQ(svc.client().Get(std::string(kFiles) + raw, bearer(drive.token))->status, 400) << raw;
    }
    // A prefix is held to a rule of its own: two dots are refused here even inside a name, where
    // they are not a whole segment.
    EXPECT_EQ(svc.client().Get("/api/apps/v1/drive/files?prefix=a..b", bearer(drive.token))->status, 400);
    // Without a token the challenge only says how to authenticate (no error code); a token it
    // does not know is named invalid.
    auto none = svc.client().Get("/api/apps/v1/drive/usage");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    EXPECT_EQ(none->get_header_value("www-authenticate"), "Bearer");
    EXPECT_FALSE(json_of(none).value("error_description", "").empty()) << none->body;
    auto made_up = svc.client().Get("/api/apps/v1/drive/usage", bearer("made-up"));
    ASSERT_TRUE(made_up);
    EXPECT_EQ(made_up->status, 401);
    EXPECT_EQ(made_up->get_header_value("www-authenticate"), "Bearer error=\"invalid_token\"");
    EXPECT_EQ(drive.svc.client().Put(std::string(kFiles) + "a", bearer("made-up"), "x", "text/plain")->status, 401);
}

// All writers send the same tag. The first write to be accepted changes it, so the other seven
// must find theirs stale, however their uploads overlap.
TEST(Drive, OfTwoWritersHoldingTheSameTagExactlyOneWins) {
    RunningService svc;
    Drive drive{svc, drive_tokens(svc)["access_token"]};
    std::string tag = json_of(drive.put("race.bin", "start"))["etag"];
    constexpr int kWriters = 8;
    // Holds each writer until all eight have built their bodies, so that the uploads start
    // together and really compete.
    std::barrier start(kWriters);
    std::atomic<int> won{0}, refused{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&, i] {
            // Each body is 256 KiB of one letter, "a" to "h" by writer, so that a file mixed from
            // two uploads would show.
            std::string body(256 * 1024, static_cast<char>('a' + i));
            start.arrive_and_wait();
            auto r = drive.put("race.bin", body, tag, true);
            // A request that got no answer counts as neither won nor refused, so the totals below
            // would fail to add up.
            if (r && r->status == 200) ++won;
            if (r && r->status == 412) ++refused;
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(won, 1);
    EXPECT_EQ(refused, kWriters - 1);
    auto body = drive.get("race.bin")->body;
    EXPECT_EQ(body.size(), 256u * 1024);
    // No byte differs from the first, so the stored file is one writer's body from end to end.
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
    // The losers' bodies are gone from the disk: one body for one file.
    std::size_t bodies = 0;
    // Bodies lie one folder down from "drive". The count covers the first body, "start", as well,
    // which the winner replaced.
    for (const auto& dir : std::filesystem::directory_iterator(svc.data_dir() + "/drive"))
        for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir)) ++bodies;
    EXPECT_EQ(bodies, 1u);
}

TEST(Drive, AFileOverTheLimitIs413AndAFullDriveIs507) {
    // Small limits that can be hit exactly: 1000 bytes for a file, 2500 for the drive.
    RunningService svc({"--max-file-bytes", "1000", "--quota-bytes", "2500"});
    Drive drive{svc, drive_tokens(svc)["access_token"]};
    EXPECT_EQ(drive.usage()["maxFile"], 1000);
    EXPECT_EQ(drive.put("a", std::string(1000, 'a'))->status, 201);
    auto big = drive.put("b", std::string(1001, 'b'));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(drive.put("b", std::string(1000, 'b'))->status, 201);
    // With a and b stored, 2000 bytes are used; 501 more would make 2501, one over the quota. The
    // file itself is under its own limit, so the answer is 507 and not 413.
    auto full = drive.put("c", std::string(501, 'c'));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 507);
    EXPECT_TRUE(json_of(full)["error"].is_string());
    EXPECT_EQ(drive.get("c")->status, 404);
    // Replacing a file counts only the difference; shrinking always fits.
    EXPECT_EQ(drive.put("c", std::string(500, 'c'))->status, 201);
    // The drive is exactly full at 2500. The new body takes the place of one of equal size, so the
    // total does not move; counting it on top would give 3500 and a 507.
    EXPECT_EQ(drive.put("a", std::string(1000, 'A'))->status, 200);
    EXPECT_EQ(drive.usage()["used"], 2500);

    // A body sent without a length is counted as it arrives.
    httplib::Client c = svc.client();
    // The provider is called with the number of bytes sent so far: it writes 500 at offsets 0, 500
    // and 1000, then ends at 1500, over the 1000 allowed. The drive is also full by now, yet the
    // file limit is the one that must be named.
    auto chunked = c.Put(std::string(kFiles) + "d", bearer(drive.token),
                         [](std::size_t offset, httplib::DataSink& sink) {
                             if (offset < 1500) {
                                 std::string part(500, 'd');
                                 sink.write(part.data(), part.size());
                             } else {
                                 sink.done();
                             }
                             return true;
                         },
                         "application/octet-stream");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 413);
    EXPECT_EQ(drive.get("d")->status, 404);
}

TEST(Drive, AnUploadRefusedByItsHeadIsAnsweredBeforeItsBodyAndNeverReadAsARequest) {
    RunningService svc({"--max-file-bytes", "100000"});
    Drive drive{svc, drive_tokens(svc)["access_token"]};
    // Asked first, the service refuses without waiting for the body.
    std::string asked = raw_exchange(svc.port(), "PUT /api/apps/v1/drive/files/a HTTP/1.1\r\nHost: x\r\n"
                                                 "Authorization: Bearer made-up\r\nContent-Length: 5000\r\n"
                                                 "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(asked.rfind("HTTP/1.1 401", 0), 0u) << asked;
    // Here the token is good and the length is one byte over the limit, so size is the only ground
    // for refusal.
    std::string too_big = raw_exchange(svc.port(), "PUT /api/apps/v1/drive/files/a HTTP/1.1\r\nHost: x\r\n"
                                                   "Authorization: Bearer " + drive.token +
                                                   "\r\nContent-Length: 100001\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(too_big.rfind("HTTP/1.1 413", 0), 0u) << too_big;

    // A refused body that holds a request is not answered as one.
    std::string hidden_request = "GET /api/account/config HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string answer = raw_exchange(
        svc.port(), "PUT /api/apps/v1/drive/files/a HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer made-up\r\n"
                    "Content-Length: " + std::to_string(hidden_request.size()) + "\r\n\r\n" + hidden_request);
    // Had the body's bytes been taken for the next request on the connection, there would be a
    // second status line and the configuration, with its "clientIds".
    EXPECT_EQ(count_status_lines(answer), 1) << answer;
    EXPECT_EQ(answer.find("clientIds"), std::string::npos);
    // A body announced too large for the request is refused unread; what follows is not served.
    answer = raw_exchange(svc.port(), "POST /api/account/login HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n" +
                                          hidden_request);
    EXPECT_EQ(answer.find("clientIds"), std::string::npos) << answer;
}

TEST(Drive, AnUploadWithBrokenChunkFramingIsAnswered400BeforeItIsClosed) {
    RunningService svc;
    Drive drive{svc, drive_tokens(svc)["access_token"]};
    // Shared by the broken uploads and the good one at the end, so that the framing is all that
    // differs between 400 and 201.
    const std::string head = "PUT /api/apps/v1/drive/files/chunks HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             drive.token + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    // In the second body the size 2 covers "ab", and "cd" stands where the line end should be.
    const std::pair<const char*, std::string> bodies[] = {
        {"a size that is not hexadecimal", "zz\r\nabc\r\n0\r\n\r\n"},
        {"a chunk longer than its size", "2\r\nabcdef\r\n0\r\n\r\n"},
        {"no size at all", "\r\nabc\r\n0\r\n\r\n"},
    };
    for (const auto& [what, body] : bodies) {
        std::string answer = raw_exchange(svc.port(), head + body);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << what << ": " << answer;
        // One answer only: what is left of the broken body must not be read as another request.
        EXPECT_EQ(count_status_lines(answer), 1) << what;
    }
    // None of the broken uploads may leave a file behind, not even the part that came before the
    // fault.
    EXPECT_EQ(drive.get("chunks")->status, 404);
    // Framed well, the same upload is taken.
    std::string answer = raw_exchange(svc.port(), head + "3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 201") << answer;
    EXPECT_EQ(drive.get("chunks")->body, "abc");
}

TEST(Drive, ARestartKeepsAccountsKeysAndFilesAndClearsWhatAStoppedWriteLeft) {
    RunningService first;
    Json tokens = drive_tokens(first);
    Drive drive{first, tokens["access_token"]};
    ASSERT_EQ(drive.put("keep.txt", "kept")->status, 201);
    Json jwks = json_of(first.client().Get("/oauth/jwks"));
    std::string data = first.data_dir();
    // Stopped before its folder is touched, so that the leftovers are planted while no service is
    // using it.
    first.stop();
    // Only one account exists, so the loop ends with that account's folder.
    std::string user_dir;
    for (const auto& dir : std::filesystem::directory_iterator(data + "/drive")) user_dir = dir.path();
    // Two kinds of leftover: a temporary file half written, and a complete body that no stored
    // record refers to. Only the second looks like a real one.
    test_support::write_text(user_dir + "/.stray.tmp", "half");
    test_support::write_text(user_dir + "/orphan", "never committed");

    RunningService second({"--data", data});
    ASSERT_GT(second.port(), 0);
    // Uses the access token issued before the restart, which must still be accepted.
    Drive again{second, tokens["access_token"]};
    EXPECT_EQ(again.get("keep.txt")->body, "kept");
    // The published keys must be the same, or whatever was signed before the restart could no
    // longer be checked against them.
    EXPECT_EQ(json_of(second.client().Get("/oauth/jwks")), jwks);
    EXPECT_EQ(refresh(second, tokens["refresh_token"])->status, 200);
    EXPECT_FALSE(std::filesystem::exists(user_dir + "/.stray.tmp"));
    EXPECT_FALSE(std::filesystem::exists(user_dir + "/orphan"));
    // One entry remains, the body of keep.txt: the clearing took both leftovers and nothing that
    // was committed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(user_dir), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace service_test
