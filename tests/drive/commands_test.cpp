// The drive's text, listing, usage and delete commands against the real account service.
#include "drive_world.hpp"

namespace drive_test {
namespace {

std::string conflict_text() { return "conflict: The Drive copy changed since you last saved."; }

TEST(DriveText, WritesAndReadsWithVersionTagsAndRefusesAStaleTag) {
    DriveWorld w;
    w.sign_in();
    const std::string doc = "projects/p1/project.mirvane";

    // No ifMatch is given, so this write carries no condition and creates the file.
    Json first = ok(w.call("drive_put_text", {{"path", doc}, {"text", "{\"v\":1}"}}));
    ASSERT_TRUE(first["etag"].is_string());
    Json read = ok(w.call("drive_get_text", {{"path", doc}}));
    EXPECT_EQ(read, (Json{{"text", "{\"v\":1}"}, {"etag", first["etag"]}}));
    EXPECT_EQ(read.begin().key(), "text") << "members in their declared order";

    // A write naming the tag it read goes through; the same tag again is now stale.
    Json second = ok(w.call("drive_put_text", {{"path", doc}, {"text", "{\"v\":2}"}, {"ifMatch", first["etag"]}}));
    EXPECT_NE(second["etag"], first["etag"]);
    auto stale = w.call("drive_put_text", {{"path", doc}, {"text", "{\"v\":3}"}, {"ifMatch", first["etag"]}});
    EXPECT_EQ(failure(stale), conflict_text());
    // A conflict must leave the stored text alone: it is still version 2, not the refused 3.
    EXPECT_EQ(ok(w.call("drive_get_text", {{"path", doc}}))["text"], "{\"v\":2}");

    // Null stands for no if-match at all: the write overwrites.
    Json forced = ok(w.call("drive_put_text", {{"path", doc}, {"text", "{\"v\":4}"}, {"ifMatch", nullptr}}));
    // The tag returned by a write is the one the next read reports, so a client can go on saving
    // without reading first.
    EXPECT_EQ(ok(w.call("drive_get_text", {{"path", doc}})), (Json{{"text", "{\"v\":4}"}, {"etag", forced["etag"]}}));
    // An if-match on a file that is not there cannot match either.
    EXPECT_EQ(failure(w.call("drive_put_text", {{"path", "projects/p1/new"}, {"text", "x"}, {"ifMatch", forced["etag"]}})),
              conflict_text());

    // An empty tag is a condition too, one that no stored version meets: it must reach the service
    // as one and not vanish on the way, which would overwrite the drive's copy.
    for (const char* empty : {"", " "}) {
        // Names the tag under test in failure messages, since both rounds run the same lines.
        SCOPED_TRACE(std::string("ifMatch \"") + empty + "\"");
        EXPECT_EQ(failure(w.call("drive_put_text", {{"path", doc}, {"text", "{\"v\":5}"}, {"ifMatch", empty}})),
                  conflict_text());
        EXPECT_EQ(failure(w.call("drive_put_text", {{"path", "projects/p1/new"}, {"text", "x"}, {"ifMatch", empty}})),
                  conflict_text());
    }
    // One read after the loop covers all the refused writes to this file: the text is still the
    // one from the unconditional write.
    EXPECT_EQ(ok(w.call("drive_get_text", {{"path", doc}}))["text"], "{\"v\":4}");
}

TEST(DriveText, ReadsBrokenUtf8WithReplacementsAndRefusesWhatCannotBeSent) {
    DriveWorld w;
    // The token is kept so the test can talk to the service directly, past the commands.
    std::string token = w.sign_in();
    // Bytes that are not UTF-8 can only come from another client.
    auto put = w.svc.client().Put("/api/apps/v1/drive/files/raw.txt", service_test::bearer(token), "a\xFF" "b\xC3",
                                  "application/octet-stream");
    ASSERT_TRUE(put && put->status == 201);
    // The stray FF and the cut-off C3 become one replacement character each. The literals are
    // split before "b" because a hex escape takes in all hex digits that follow, and b is one.
    EXPECT_EQ(ok(w.call("drive_get_text", {{"path", "raw.txt"}}))["text"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");

    struct Case {
        const char* what;
        Json args;
        const char* command;
        std::string expected;
    };
    // The line break case matters because an if-match travels as a header line: sent as it is, the
    // text after the break would become a header of its own.
    const std::vector<Case> cases = {
        {"a missing file", {{"path", "projects/none"}}, "drive_get_text", "not_found: That file is missing."},
        {"a line break in the if-match", {{"path", "raw.txt"}, {"text", "x"}, {"ifMatch", "\"a\"\r\nx-evil: 1"}},
         "drive_put_text", "server: Dorvenix didn't accept that: bad answer"},
        {"a path with ..", {{"path", "projects/../x"}}, "drive_get_text", "invalid: That Drive path isn't allowed."},
        {"a path with a tab", {{"path", "a\tb"}, {"text", "x"}}, "drive_put_text",
         "invalid: That Drive path isn't allowed."},
        {"a delete of a leading /", {{"path", "/raw.txt"}}, "drive_delete", "invalid: That Drive path isn't allowed."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(w.call(c.command, c.args)), c.expected) << c.what;
    // raw.txt was the target of the refused write with the line break, so its old content has to
    // come back.
    EXPECT_EQ(ok(w.call("drive_get_text", {{"path", "raw.txt"}}))["text"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD")
        << "the refused write changed nothing";
}

TEST(DriveList, ListsByPrefixAndRefusesDotDotBeforeSending) {
    DriveWorld w;
    w.sign_in();
    // "a..b" is an ordinary name and not a step to the parent, yet it is refused: two dots are not
    // accepted even inside a component here.
    auto refused = w.call("drive_list", {{"prefix", "projects/a..b"}});
    EXPECT_EQ(failure(refused), "invalid: That Drive path isn't allowed.");
    // This has to be checked before the writes below, which do send requests.
    EXPECT_EQ(w.drive_requests(), 0) << "nothing was sent";

    for (const char* path : {"projects/p1/project.mirvane", "projects/p1/media/a.mp4", "projects/p2/project.mirvane",
                             "My Files/x.txt", "other.txt"})
        ok(w.call("drive_put_text", {{"path", path}, {"text", "{}"}}));
    // Returns the listed paths in the order the service gave them, and checks on the way that each
    // entry has a text for its modification time.
    auto paths = [&](const std::string& prefix) {
        std::vector<std::string> out;
        Json listing = ok(w.call("drive_list", {{"prefix", prefix}}));
        for (const auto& f : listing["files"]) {
            out.push_back(f["path"]);
            EXPECT_TRUE(f["modified"].is_string());
        }
        return out;
    };
    // The order is part of the expectation: project.mirvane was written first, but media/a.mp4 is
    // listed first.
    EXPECT_EQ(paths("projects/p1/"), (std::vector<std::string>{"projects/p1/media/a.mp4", "projects/p1/project.mirvane"}));
    EXPECT_EQ(paths("projects/"), (std::vector<std::string>{"projects/p1/media/a.mp4", "projects/p1/project.mirvane",
                                                            "projects/p2/project.mirvane"}));
    EXPECT_EQ(paths("My Files/"), (std::vector<std::string>{"My Files/x.txt"}));
    // An empty prefix matches all five files written above.
    EXPECT_EQ(paths("").size(), 5u);
}

TEST(DriveDelete, AnswersTheStatusWhetherOrNotTheFileWasThere) {
    DriveWorld w;
    w.sign_in();
    ok(w.call("drive_put_text", {{"path", "gone.txt"}, {"text", "x"}}));
    // Both deletes go through ok, so a file that is already gone is not a failed command: the
    // caller tells the cases apart by 204 with a null body and 404 with an object. Reading the
    // same path does fail.
    EXPECT_EQ(ok(w.call("drive_delete", {{"path", "gone.txt"}})), (Json{{"status", 204}, {"body", nullptr}}));
    Json again = ok(w.call("drive_delete", {{"path", "gone.txt"}}));
    EXPECT_EQ(again["status"], 404);
    EXPECT_TRUE(again["body"].is_object());
    EXPECT_EQ(failure(w.call("drive_get_text", {{"path", "gone.txt"}})), "not_found: That file is missing.");
}

TEST(DriveUsage, PassesTheServiceAnswerThrough) {
    // The limits are set to uncommon numbers, so finding them in the answer shows that they came
    // from this service and not from a default.
    DriveWorld w({"--quota-bytes", "123456789", "--max-file-bytes", "4567"});
    std::string token = w.sign_in();
    ok(w.call("drive_put_text", {{"path", "a.txt"}, {"text", "12345"}}));
    Json usage = ok(w.call("drive_usage", nlohmann::json::object()));
    // Nothing is written between the two requests, so the direct answer and the command's answer
    // must be the same.
    auto direct = w.svc.client().Get("/api/apps/v1/drive/usage", service_test::bearer(token));
    ASSERT_TRUE(direct && direct->status == 200);
    EXPECT_EQ(usage, Json::parse(direct->body)) << "members and their order unchanged";
    EXPECT_EQ(usage["maxFile"], 4567);
    EXPECT_EQ(usage["quota"], 123456789);
    // The file's text "12345" is five bytes, and it is the only file in the drive.
    EXPECT_EQ(usage["used"], 5);
}

TEST(DriveOffline, EveryCommandSaysSoWhenTheServiceIsGone) {
    DriveWorld w;
    // Signing in needs the service, so it comes before the stop; the commands then run with a
    // session but no service to reach.
    w.sign_in();
    w.svc.stop();
    // The upload gets a source that exists, so a missing file cannot be the reason for its
    // failure.
    write_file(w.cache_dir + "/up.bin", "12345");
    const std::string offline = "offline: Mirvane can't reach Dorvenix. Check your connection.";
    struct Case {
        const char* command;
        nlohmann::json args;
    };
    const std::vector<Case> cases = {
        {"drive_get_text", {{"path", "a.txt"}}},
        {"drive_put_text", {{"path", "a.txt"}, {"text", "x"}}},
        {"drive_list", {{"prefix", "projects/"}}},
        {"drive_usage", nlohmann::json::object()},
        {"drive_delete", {{"path", "a.txt"}}},
        {"drive_upload", {{"transferId", "up:1"}, {"path", "m/up.bin"}, {"src", w.cache_dir + "/up.bin"}}},
        {"drive_download_media", {{"transferId", "down:1"}, {"projectId", "p1"}, {"path", "m/x.bin"}}},
    };
    // The same message is expected from all seven commands, transfers included, so callers can
    // recognise being offline in one way.
    for (const auto& c : cases) EXPECT_EQ(failure(w.call(c.command, c.args)), offline) << c.command;
    // A failed download leaves neither the finished file nor its partial one, whose name has
    // .mirvane-part in place of .bin.
    EXPECT_FALSE(fs::exists(w.cache_dir + "/drive/p1/x.bin"));
    EXPECT_FALSE(fs::exists(w.cache_dir + "/drive/p1/x.mirvane-part"));
}

}  // namespace
}  // namespace drive_test
