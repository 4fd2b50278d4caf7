/*
 * Pins down the stored text of upload jobs and the smaller view made from a job. parse_upload_jobs
 * takes a whole list or refuses it, and write_upload_jobs_json writes the members in one fixed
 * order, so the tests compare exact text or send a job through both. The refusal cases and several
 * others are made by editing one minimal job text. upload_job_view and its writer are checked
 * apart, as they have their own title rule and member order.
 */
#include "social/uploads/job.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib::social;

// Leaves out notes, session, result and error, and gives an empty request, all of which the reader
// fills in. Other tests edit this text by exact match and cut off its last character to append
// members, so its spelling and its closing brace matter.
const std::string kMinimalJob =
    R"({"id":"a","account":"x:1","platform":"x","file":"/v.mp4","size":10,"modified":5,"request":{},)"
    R"("state":"queued","sent":0,"created":-3,"updated":7})";

std::string list_of(const std::string& job) { return "[" + job + "]"; }

TEST(UploadJobFile, AMinimalJobReadsWithDefaultsAndIsWrittenWithEveryMember) {
    auto jobs = parse_upload_jobs(list_of(kMinimalJob));
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u);
    const Job& job = (*jobs)[0];
    EXPECT_TRUE(job.notes.empty());
    // An absent session reads as null, not as an empty object, and is written back as null.
    EXPECT_TRUE(job.session.is_null());
    EXPECT_FALSE(job.result);
    EXPECT_FALSE(job.error);
    EXPECT_EQ(job.created, -3);
    EXPECT_EQ(write_upload_jobs_json(*jobs),
              R"([{"id":"a","account":"x:1","platform":"x","file":"/v.mp4","size":10,"modified":5,"request":)"
              R"({"title":"","caption":"","tags":[],"privacy":"","publishAt":null,"coverMs":null,"thumbnail":null,)"
              R"("categoryId":null,"madeForKids":false,"playlistId":null,"draft":false,"disableComment":false,)"
              R"("disableDuet":false,"disableStitch":false,"brandContent":false,"brandOrganic":false,)"
              R"("shareToFeed":null,"asReel":false},"state":"queued","sent":0,"session":null,"result":null,)"
              R"("error":null,"notes":[],"created":-3,"updated":7}])");
}

TEST(UploadJobFile, AFullJobSurvivesAWriteAndARead) {
    // The numbers sit at the limits of their types. A size of 2^64 - 1 would be damaged by a pass
    // through a double or a signed integer, and the two times span the whole signed range.
    Job job{.id = "j1", .account = "tiktok:9", .platform = Platform::tiktok, .file = "/v/ü.mp4", .size = 18446744073709551615ull,
            .modified = 1, .state = UploadState::processing, .sent = 4, .notes = {"one", "two"},
            .created = INT64_MIN, .updated = INT64_MAX};
    // Each request field differs from its default, so a member forgotten by the writer or the
    // reader breaks the equality below. share_to_feed is false because its default is no value,
    // and the two must stay distinct.
    job.request = PostRequest{.title = "t", .caption = "c", .tags = {"a b"}, .privacy = "SELF_ONLY", .publish_at = -5,
                              .cover_ms = 12, .thumbnail = "/p.png", .category_id = "22", .made_for_kids = true,
                              .playlist_id = "PL", .draft = true, .disable_comment = true, .disable_duet = true,
                              .disable_stitch = true, .brand_content = true, .brand_organic = true,
                              .share_to_feed = false, .as_reel = true};
    job.session = {{"z", 1}, {"a", {{"y", "é"}, {"b", nullptr}}}};
    job.result = PostResult{.post_id = "p", .url = "https://x.com/p"};
    job.error = "bad";
    std::string text = write_upload_jobs_json({job});
    auto back = parse_upload_jobs(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], job);
    // Session members come out in byte order whatever order they were set in; text is not escaped.
    EXPECT_NE(text.find(R"("session":{"a":{"b":null,"y":"é"},"z":1})"), std::string::npos) << text;
}

TEST(UploadJobFile, TheArrayFormAndUnknownMembersAreRead) {
    // Values stand in the same order as the members of the object form. The request and the result
    // are arrays too, and may stop early: ["t"] sets the title and leaves the rest at defaults.
    std::string array_form =
        R"([["a","x:1","x","/v.mp4",10,5,["t"],"done",10,{},["p"],null,[],1,2]])";
    auto jobs = parse_upload_jobs(array_form);
    ASSERT_TRUE(jobs);
    EXPECT_EQ((*jobs)[0].request.title, "t");
    EXPECT_EQ((*jobs)[0].result->post_id, "p");
    // The final brace is cut off and a member added. An unknown member may even repeat a key
    // inside itself; it is skipped and not written back.
    auto extra = parse_upload_jobs(list_of(kMinimalJob.substr(0, kMinimalJob.size() - 1) + R"(,"later":{"k":1,"k":2}})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(write_upload_jobs_json(*extra).find("later"), std::string::npos);
}

// This differs from the job and its request, where a repeated member makes the text unreadable.
TEST(UploadJobFile, ASessionMayRepeatAMemberAndKeepsTheLast) {
    auto jobs = parse_upload_jobs(list_of(kMinimalJob.substr(0, kMinimalJob.size() - 1) + R"(,"session":{"k":1,"k":2}})"));
    ASSERT_TRUE(jobs);
    EXPECT_EQ((*jobs)[0].session["k"], 2);
}

TEST(UploadJobFile, EmptyListsAreRead) {
    for (std::string text : {"[]", " \n[] \t"}) {
        auto jobs = parse_upload_jobs(text);
        ASSERT_TRUE(jobs) << text;
        EXPECT_TRUE(jobs->empty());
    }
}

TEST(UploadJobFile, AnyFaultMakesTheWholeTextUnreadable) {
    // Swaps the first match of a piece of the minimal job. A piece that isn't found makes
    // std::string::replace throw, so a case can't pass by leaving the job unchanged.
    auto replaced = [](std::string from, std::string to) {
        std::string job = kMinimalJob;
        job.replace(job.find(from), from.size(), to);
        return list_of(job);
    };
    struct Case {
        const char* why;
        std::string text;
    };
    // The too-large numbers are one past the limit: 2^64 for size and 2^63 for created. 1e1 equals
    // 10 but is refused, as whole numbers must be plain digits. In the last case substr(1) drops
    // the second opening bracket, joining a good job and one whose account has no platform prefix
    // into one list; the good one is lost with it.
    const std::vector<Case> cases = {
        {"empty text", ""},
        {"an object", "{}"},
        {"text after the list", "[] x"},
        {"an unknown state", replaced(R"("queued")", R"("running")")},
        {"a platform in capitals", replaced(R"("platform":"x")", R"("platform":"YouTube")")},
        {"a member given twice", replaced(R"("sent":0)", R"("sent":0,"sent":0)")},
        {"a request member given twice", replaced(R"("request":{})", R"("request":{"draft":true,"draft":true})")},
        {"a missing id", replaced(R"("id":"a",)", "")},
        {"a negative size", replaced(R"("size":10)", R"("size":-1)")},
        {"a size with a fraction", replaced(R"("size":10)", R"("size":10.5)")},
        {"a size with an exponent", replaced(R"("size":10)", R"("size":1e1)")},
        {"a size past 64 bits", replaced(R"("size":10)", R"("size":18446744073709551616)")},
        {"a created past signed 64 bits", replaced(R"("created":-3)", R"("created":9223372036854775808)")},
        {"a null sent", replaced(R"("sent":0)", R"("sent":null)")},
        {"a request flag that is a text", replaced(R"("request":{})", R"("request":{"draft":"yes"})")},
        {"a null title", replaced(R"("request":{})", R"("request":{"title":null})")},
        {"a result without postId", replaced(R"("request":{})", R"("request":{},"result":{"url":"u"})")},
        {"a note that is a number", replaced(R"("request":{})", R"("request":{},"notes":[1])")},
        {"one bad job among good ones", "[" + kMinimalJob + "," + replaced(R"("x:1")", "1").substr(1)},
    };
    for (const Case& c : cases) EXPECT_FALSE(parse_upload_jobs(c.text)) << c.why;
}

TEST(UploadJobView, TitleFallsBackToTheCaptionsFirstEightyCharacters) {
    // Each "é" takes two bytes in UTF-8, so 80 characters are the first 160 bytes. A cut at 80
    // bytes would keep just 40 characters.
    std::string caption;
    for (int i = 0; i < 100; ++i) caption += "é";
    struct Case {
        std::string title, caption, expected;
    };
    const std::vector<Case> cases = {
        {"Mine", caption, "Mine"},
        {"", caption, caption.substr(0, 160)},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        Job job{.id = "a", .request = PostRequest{.title = c.title, .caption = c.caption}};
        EXPECT_EQ(upload_job_view(job).title, c.expected);
    }
}

TEST(UploadJobView, IsWrittenInItsOwnOrderWithNullsForWhatIsAbsent) {
    // The byte 0xff is not valid UTF-8. The view must still be valid JSON, so it comes out as
    // U+FFFD, the bytes ef bf bd.
    Job job{.id = "a", .account = "x:1", .platform = Platform::x, .file = std::string("/v\xff.mp4"), .size = 3,
            .sent = 1, .result = PostResult{.post_id = "p"}, .created = 1, .updated = 2};
    std::string out;
    write_upload_job_view_json(upload_job_view(job), out);
    // A missing title is an empty text rather than null, and a result without an address leaves
    // the url member out.
    EXPECT_EQ(out, "{\"id\":\"a\",\"account\":\"x:1\",\"platform\":\"x\",\"file\":\"/v\xef\xbf\xbd.mp4\",\"title\":\"\","
                   "\"size\":3,\"sent\":1,\"state\":\"queued\",\"publishAt\":null,\"result\":{\"postId\":\"p\"},"
                   "\"error\":null,\"notes\":[],\"created\":1,\"updated\":2}");
}

TEST(UploadJobFile, AMissingFileHasNoModificationTime) {
    test_support::TempFolder folder;
    // Zero means there is no time to give, so a missing file needs no error path.
    EXPECT_EQ(file_mtime_secs(folder / "none.mp4"), 0u);
    test_support::write_text(folder / "v.mp4", "x");
    EXPECT_GT(file_mtime_secs(folder / "v.mp4"), 1'600'000'000u);
}

}  // namespace
