// Uploads to LinkedIn against its stand-in: the parts as LinkedIn lays them out, their ETags in
// order at finalize, one fresh start when the upload addresses run out, addresses on other hosts
// refused, the wait for processing, and the post with its commentary and visibility.
#include <fstream>

#include "social/providers/linkedin_upload.hpp"
#include "social/uploads/transport.hpp"
#include "x_linkedin_world.hpp"

namespace social_test {
namespace {

// The fixture has the simulated LinkedIn cut files into parts of this size, so a file of 2 * kMiB
// means two parts.
constexpr std::size_t kMiB = 1024 * 1024;

TEST(LinkedInUploadText, CaptionsBecomeCommentaryWithHashtagsAndEscapes) {
    struct Case {
        std::string caption, commentary;
    };
    // A # opens a hashtag at the start of the text or after white space, if a letter, digit or
    // underscore follows. So "a#b" and the second # of "#tag#next" are merely escaped, and in
    // "##go" the first has no word after it and the second follows a #. An underscore belongs to
    // the tag yet is still escaped: "#my_tag!" gives the tag my\_tag and leaves the "!" outside.
    // The wide space U+3000 counts as white space.
    const std::vector<Case> cases = {
        {"Hello #world", "Hello {hashtag|\\#|world}"},
        {"#my_tag!", "{hashtag|\\#|my\\_tag}!"},
        {"a#b", "a\\#b"},
        {"# x", "\\# x"},
        {"##go", "\\#\\#go"},
        {"(1+1)*2", "\\(1+1\\)\\*2"},
        {"", ""},
        {"#", "\\#"},
        {"|{}@[]<>\\~_", "\\|\\{\\}\\@\\[\\]\\<\\>\\\\\\~\\_"},
        {"Zürich #café_1 ok", "Zürich {hashtag|\\#|café\\_1} ok"},
        {"line\n#tag", "line\n{hashtag|\\#|tag}"},
        {"#tag#next", "{hashtag|\\#|tag}\\#next"},
        {"\u3000#東京", "\u3000{hashtag|\\#|東京}"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_linkedin_commentary(c.caption), c.commentary) << c.caption;
}

TEST(LinkedInUploadText, ThePostUrnComesFromTheHeaderBeforeTheBody) {
    struct Case {
        PlatformAnswer answer;
        std::optional<std::string> urn;
    };
    // The header wins when both are there. A body whose id is a number, or that is empty, gives no
    // URN instead of an error.
    const std::vector<Case> cases = {
        {{.status = 201, .headers = {{"x-restli-id", "urn:li:share:1"}}, .body = R"({"id":"urn:li:share:2"})"},
         "urn:li:share:1"},
        {{.status = 201, .headers = {}, .body = R"({"id":"urn:li:share:2"})"}, "urn:li:share:2"},
        {{.status = 201, .headers = {}, .body = R"({"id":2})"}, std::nullopt},
        {{.status = 201, .headers = {}, .body = ""}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(linkedin_post_id(c.answer), c.urn) << c.answer.body;
    EXPECT_EQ(linkedin_post_result("urn:li:share:1"),
              (PostResult{.post_id = "urn:li:share:1", .url = "https://www.linkedin.com/feed/update/urn:li:share:1"}));
    // Form encoding: colons and slashes become %3A and %2F, a space becomes +, and * - . _ stay.
    // The feed address above keeps its colons as they are.
    EXPECT_EQ(linkedin_urn_segment("urn:li:video:C5 a*-._/"), "urn%3Ali%3Avideo%3AC5+a*-._%2F");
}

class LinkedInUpload : public ::testing::Test {
protected:
    XLinkedInWorld w;
    void SetUp() override {
        w.connect(kMember);
        w.connect(kOrganisation);
        w.linkedin.part_size = kMiB;
    }
    // Lists the requests made after the first `before` ones. Callers note seen().size() ahead of a
    // run and compare with an empty list, so a failure prints the unexpected requests.
    std::vector<std::string> paths_since(std::size_t before) {
        auto seen = w.linkedin.li.seen();
        std::vector<std::string> out;
        for (std::size_t i = before; i < seen.size(); ++i) out.push_back(seen[i].method + " " + seen[i].path);
        return out;
    }
};

TEST_F(LinkedInUpload, EachPartGoesUpOnceAndThePostCarriesTheVideo) {
    struct Case {
        Account account;
        std::size_t size;
        PostRequest request;
        std::string visibility;
        sp::Json title;  // null: no title in the post
    };
    // The sizes give two full parts and a half one, a single byte, and exactly one full part.
    // CONNECTIONS holds for a member but turns into PUBLIC for an organisation, and the lower-case
    // spelling isn't recognised, so it is PUBLIC too. Titles are trimmed, and one made of spaces
    // counts as none.
    const std::vector<Case> cases = {
        {kMember, 2 * kMiB + kMiB / 2, {.title = "  Kestrel  ", .caption = "Up #birds", .privacy = "CONNECTIONS"},
         "CONNECTIONS", "Kestrel"},
        {kOrganisation, 1, {.title = "   ", .caption = "", .privacy = "CONNECTIONS"}, "PUBLIC", nullptr},
        {kMember, kMiB, {.privacy = "connections"}, "PUBLIC", nullptr},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(n);
        std::string id = "job-" + std::to_string(n);
        std::string sha = w.queue(id, c.account, "clip.mp4", c.size, c.request);
        Job job = w.run(id);
        ASSERT_EQ(job.state, UploadState::done) << job.error.value_or("");
        std::string urn = w.linkedin.last_video();
        auto video = w.linkedin.videos().at(urn);
        EXPECT_EQ(sp::sha256_hex(video.assembled), sha);
        EXPECT_EQ(video.owner, c.account.remote_id);
        // `puts` counts the uploads of each part. The hash alone would not reveal a part that was
        // sent twice.
        for (const auto& [part, times] : video.puts) EXPECT_EQ(times, 1) << part;
        auto posts = w.linkedin.posts();
        // The cases share one world, so posts add up: case n must leave n + 1 of them.
        ASSERT_EQ(posts.size(), n + 1);
        const sp::Json& body = posts.back().body;
        EXPECT_EQ(body["author"], c.account.remote_id);
        EXPECT_EQ(body["visibility"], c.visibility);
        EXPECT_EQ(body["commentary"], escape_linkedin_commentary(c.request.caption));
        EXPECT_EQ(body["content"]["media"]["id"], urn);
        // An absent title reads as null here, which matches the nullptr of the cases that expect
        // none.
        EXPECT_EQ(body["content"]["media"].value("title", sp::Json()), c.title);
        EXPECT_EQ(job.result, linkedin_post_result(posts.back().urn));
        // These entries let a later run see how far this one came; a stored post is what keeps it
        // from posting twice.
        EXPECT_EQ(job.session["post"], posts.back().urn);
        EXPECT_EQ(job.session["finalized"], true);
    }
}

TEST_F(LinkedInUpload, APausedUploadSendsOnlyThePartsWithoutAnETag) {
    std::string sha = w.queue("job", kMember, "clip.mp4", 3 * kMiB);
    ControlSender first;
    // The pause goes out while part 0 is being handled, so the uploader may see it before or after
    // it notes that part's ETag. That is why the test allows zero or one confirmed part.
    w.linkedin.after_part = [&](std::size_t part) {
        if (part == 0) first.send(UploadControl::pause);
    };
    Job paused = w.run("job", &first);
    ASSERT_EQ(paused.state, UploadState::paused);
    std::size_t confirmed = paused.session["etags"].size();
    EXPECT_LE(confirmed, 1u);
    // Progress counts confirmed parts alone: one ETag means 1048576 bytes, none means 0, even if
    // the bytes of part 0 arrived.
    EXPECT_EQ(paused.sent, confirmed * kMiB);

    // Without this the hook would go on sending pauses through the first sender during the second
    // run.
    w.linkedin.after_part = nullptr;
    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    auto videos = w.linkedin.videos();
    // A second video here would mean the resumed run had started over instead of going on with the
    // stored upload.
    ASSERT_EQ(videos.size(), 1u);
    auto video = videos.begin()->second;
    EXPECT_EQ(sp::sha256_hex(video.assembled), sha);
    // Part 0 goes again if its ETag wasn't saved in time. Parts 1 and 2 were not sent before the
    // pause, so they go up exactly once.
    EXPECT_LE(video.puts[0], 2);
    EXPECT_EQ(video.puts[1], 1);
    EXPECT_EQ(video.puts[2], 1);
}

TEST_F(LinkedInUpload, AddressesThatRanOutLeadToOneFreshStart) {
    std::string sha = w.queue("job", kMember, "clip.mp4", 2 * kMiB);
    ControlSender first;
    // Whichever part arrives first triggers the pause, leaving an unfinished upload with stored
    // addresses.
    w.linkedin.after_part = [&](std::size_t) { first.send(UploadControl::pause); };
    ASSERT_EQ(w.run("job", &first).state, UploadState::paused);
    std::string old = w.linkedin.last_video();
    w.linkedin.after_part = nullptr;
    // The stored addresses are now refused, so the second run can't finish the old video and has
    // to ask for a new one.
    w.linkedin.expire_addresses();

    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    std::string fresh = w.linkedin.last_video();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(done.session["video"], fresh);
    // The complete hash shows that all parts were sent to the new video; ETags gathered for the
    // old one are of no use to it.
    EXPECT_EQ(sp::sha256_hex(w.linkedin.videos().at(fresh).assembled), sha);
    EXPECT_EQ(w.linkedin.posts().back().body["content"]["media"]["id"], fresh);
}

TEST_F(LinkedInUpload, InstructionsItCannotUseFailTheJobBeforeAnyByteIsSent) {
    struct Case {
        std::string name;
        std::function<void(sp::Json&)> rewrite;
        std::string error;
    };
    // Returns a reference into the answer, so the edits below change what the uploader receives.
    auto first = [](sp::Json& a) -> sp::Json& { return a["value"]["uploadInstructions"][0]; };
    // The file is 2 MiB and lastByte is inclusive, so 2 * kMiB - 1 is the highest valid value and
    // 2 * kMiB is one too far. The look-alike host ends in the right letters, which a plain suffix
    // comparison would accept.
    const std::vector<Case> cases = {
        // The bearer token goes with the part, so an address elsewhere gets nothing.
        {"another host", [&](sp::Json& a) { first(a)["uploadUrl"] = "https://uploads.elsewhere.example/part/0"; },
         "The network sent an upload address Mirvane doesn't trust"},
        {"a look-alike host", [&](sp::Json& a) { first(a)["uploadUrl"] = "https://notwww.linkedin.com/p"; },
         "The network sent an upload address Mirvane doesn't trust"},
        {"plain http", [&](sp::Json& a) { first(a)["uploadUrl"] = "http://www.linkedin.com/p"; },
         "The network sent an upload address Mirvane doesn't trust"},
        {"the address before the range",
         [&](sp::Json& a) {
             // Both the port and the range are unusable here. The expected sentence is about the
             // address, which fixes the order of the two checks.
             first(a)["uploadUrl"] = "https://www.linkedin.com:8443/p";
             first(a)["lastByte"] = -1;
         },
         "The network sent an upload address Mirvane doesn't trust"},
        {"a range past the end", [&](sp::Json& a) { first(a)["lastByte"] = 2 * kMiB; },
         "LinkedIn sent upload steps Mirvane doesn't understand."},
        {"a range backwards",
         [&](sp::Json& a) {
             // The range 10 to 9 has a length of 9 - 10 + 1 = 0, so it must be refused by
             // comparing its ends and not by looking for a negative length.
             first(a)["firstByte"] = 10;
             first(a)["lastByte"] = 9;
         },
         "LinkedIn sent upload steps Mirvane doesn't understand."},
        {"no instructions", [](sp::Json& a) { a["value"]["uploadInstructions"] = sp::Json::array(); },
         "LinkedIn didn't start the upload."},
        {"no video", [](sp::Json& a) { a["value"].erase("video"); }, "LinkedIn didn't start the upload."},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        w.linkedin.rewrite_initialize = cases[n].rewrite;
        std::string id = "job-" + std::to_string(n);
        w.queue(id, kMember, "clip.mp4", 2 * kMiB);
        Job failed = w.run(id);
        EXPECT_EQ(failed.state, UploadState::failed);
        EXPECT_EQ(failed.error, cases[n].error);
        // A refused answer leaves no trace in the session, so another try begins with a new upload
        // and not with bad instructions.
        EXPECT_FALSE(failed.session.contains("video"));
    }
    // Covers the requests of all the cases at once: no part left for any address.
    for (const auto& s : w.linkedin.li.seen()) EXPECT_NE(s.method, "PUT") << s.path;
}

TEST_F(LinkedInUpload, AddressesRefusedAgainAfterTheFreshStartEndTheJob) {
    // These addresses are on the right host and pass the address check, so the refusal comes when
    // the part is sent.
    w.linkedin.rewrite_initialize = [](sp::Json& a) {
        for (auto& i : a["value"]["uploadInstructions"]) i["uploadUrl"] = "https://www.linkedin.com/dms-uploads/gone/part/0";
    };
    w.queue("job", kMember, "clip.mp4", kMiB);
    Job failed = w.run("job");
    EXPECT_EQ(failed.state, UploadState::failed);
    EXPECT_EQ(failed.error, "LinkedIn stopped taking the upload. Try again.");
    // One video from the first start and one from the fresh start. A third would mean the uploader
    // keeps starting over.
    EXPECT_EQ(w.linkedin.videos().size(), 2u);
}

TEST(LinkedInUploadTrouble, FaultsOnTheWayAreWaitedOutOrEndTheJobWithTheRightSentence) {
    struct Case {
        std::string name;
        std::function<void(XLinkedInWorld&)> arrange;
        std::optional<std::string> error;  // none: the job ends done
    };
    // Two dropped connections on a part are waited out, while six in a row use up the tries and
    // end the job with the network error. A refused token asks for a new connection to the
    // account, and failed processing has a sentence of its own.
    const std::vector<Case> cases = {
        {"server errors and a slow-down",
         [](XLinkedInWorld& w) {
             w.linkedin.li.fail_next(sp::Fault::server_error, 2, "/dms-uploads/");
             w.linkedin.li.fail_next(sp::Fault::rate_limited, 1, "/rest/videos", "5");
         },
         std::nullopt},
        {"a dropped part", [](XLinkedInWorld& w) { w.linkedin.li.fail_next(sp::Fault::drop_connection, 2, "/dms-uploads/"); },
         std::nullopt},
        {"a part that never gets through",
         [](XLinkedInWorld& w) { w.linkedin.li.fail_next(sp::Fault::drop_connection, 6, "/dms-uploads/"); },
         error_message(AppError::network())},
        {"a token LinkedIn no longer takes", [](XLinkedInWorld& w) { w.linkedin.li.expire_tokens(); },
         error_message(AppError::reconnect("LinkedIn"))},
        {"processing that fails",
         [](XLinkedInWorld& w) { w.linkedin.processing = {"PROCESSING", "PROCESSING_FAILED"}; },
         "LinkedIn couldn't use the video: it couldn't be processed."},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        // A new world for each case, so faults left over from one can't reach the next.
        XLinkedInWorld fresh;
        fresh.connect(kMember);
        fresh.linkedin.part_size = kMiB;
        // Three parts, the last of them 5 bytes long.
        std::string sha = fresh.queue("job", kMember, "clip.mp4", 2 * kMiB + 5);
        // Set up after connecting and queueing, so that the faults meet the run itself.
        cases[n].arrange(fresh);
        Job job = fresh.run("job");
        if (cases[n].error) {
            EXPECT_EQ(job.state, UploadState::failed);
            EXPECT_EQ(job.error, cases[n].error);
        } else {
            ASSERT_EQ(job.state, UploadState::done) << job.error.value_or("");
            EXPECT_EQ(sp::sha256_hex(fresh.linkedin.videos().at(fresh.linkedin.last_video()).assembled), sha);
        }
    }
}

TEST_F(LinkedInUpload, ProcessingIsPolledWithGrowingWaitsAndThePostComesEvenWithoutAnEnd) {
    // The single entry is answered to each poll, so processing never reports an end.
    w.linkedin.processing = {"PROCESSING"};
    w.queue("job", kMember, "clip.mp4", 10);
    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    auto waits = w.world.waits.seconds();
    // After 120 waits the uploader stops asking and makes the post anyway. The checked waits fit a
    // start of 3 seconds growing by 2: 3 + 13 * 2 = 29, and the next, 31, is held at 30.
    ASSERT_EQ(waits.size(), 120u);
    EXPECT_EQ(waits[0], 3.0);
    EXPECT_EQ(waits[13], 29.0);
    EXPECT_EQ(waits[14], 30.0);
    EXPECT_EQ(waits[119], 30.0);
}

TEST_F(LinkedInUpload, ARunAfterThePostAnswersItWithoutARequest) {
    w.queue("job", kMember, "clip.mp4", 10);
    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done);
    w.lose_the_final_save(done);
    auto before = w.linkedin.li.seen().size();
    Job again = w.run("job");
    ASSERT_EQ(again.state, UploadState::done);
    EXPECT_EQ(again.result, done.result);
    // With no request sent, the result can only come from what was stored with the job.
    EXPECT_EQ(paths_since(before), std::vector<std::string>{});
    EXPECT_EQ(w.linkedin.posts().size(), 1u);
}

// LinkedIn makes a second post from a repeated request: a post whose answer was lost is found in
// the author's post list instead of being made again.
TEST_F(LinkedInUpload, APostWhoseAnswerIsLostIsFoundNotMadeAgain) {
    for (const Account& account : {kMember, kOrganisation}) {
        SCOPED_TRACE(account.key);
        // The number of posts so far gives each account its own job id: job-0, then job-1.
        const std::string id = "job-" + std::to_string(w.linkedin.posts().size());
        w.queue(id, account, "clip.mp4", 10);
        // Set again in each round, as one lost answer is used up by one post.
        w.linkedin.lose_post_answers = 1;
        Job done = w.run(id);
        ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
        auto posts = w.linkedin.posts();
        EXPECT_EQ(done.result->post_id, posts.back().urn);
        // The search must look at the posts of the account that uploaded, for a member and an
        // organisation alike.
        EXPECT_EQ(posts.back().body["author"], account_remote_id(account.key));
    }
    // One post for each account; a repeated request would have left more.
    EXPECT_EQ(w.linkedin.posts().size(), 2u);
}

TEST_F(LinkedInUpload, APostListItMayNotReadEndsTheJobSayingWhatToCheck) {
    w.queue("job", kMember, "clip.mp4", 10);
    w.linkedin.lose_post_answers = 1;
    // Without the list the uploader can't tell whether the post exists. It gives up and leaves the
    // check to the user, since trying again could make a second post.
    w.linkedin.post_list_refused = true;
    Job failed = w.run("job");
    EXPECT_EQ(failed.state, UploadState::failed);
    EXPECT_EQ(failed.error, "LinkedIn may have made the post already. Look at your LinkedIn feed before you try again.");
    EXPECT_EQ(w.linkedin.posts().size(), 1u);
}

// The part addresses of a stored upload are read back from the job file, which anything may have
// changed: the bearer token goes only to an address that passes the check again.
TEST_F(LinkedInUpload, StoredPartAddressesAreCheckedAgainBeforeTheTokenGoesWithThem) {
    w.queue("job", kMember, "clip.mp4", 3 * kMiB);
    ControlSender first;
    w.linkedin.after_part = [&](std::size_t part) {
        if (part == 0) first.send(UploadControl::pause);
    };
    Job paused = w.run("job", &first);
    w.linkedin.after_part = nullptr;
    // Matters for what follows: a job that had finished would have no part left to send, and the
    // altered addresses would go unused.
    ASSERT_EQ(paused.state, UploadState::paused);
    Job tampered = w.stored("job");
    // The host is the right one and only the scheme is wrong, so a check of the host alone would
    // let it through. All parts are altered because which of them are still to be sent isn't
    // fixed.
    for (auto& part : tampered.session["parts"]) part["url"] = "http://www.linkedin.com/dms-uploads/elsewhere";
    save_upload_job(*w.world.state, tampered);
    // Makes the next run work from the job file and not from what the first run left in memory.
    w.world.restart();
    auto before = w.linkedin.li.seen().size();
    Job failed = w.run("job");
    EXPECT_EQ(failed.state, UploadState::failed);
    EXPECT_EQ(failed.error, "The network sent an upload address Mirvane doesn't trust");
    // The check comes before any request, so the token isn't sent anywhere.
    EXPECT_EQ(paths_since(before), std::vector<std::string>{});
}

}  // namespace
}  // namespace social_test
