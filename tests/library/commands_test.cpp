// The library's commands as the page calls them, through the command table, on a custom folder of
// tiny media made by ffmpeg: loading, searching, use, details, thumbnails, music and the refusals.
#include <filesystem>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/json_repeats.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "library/state.hpp"
#include "library/watcher.hpp"
#include "media/runner.hpp"
#include "core/dialogs.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs library commands from JSON arguments to JSON answers against real files in a temporary
// folder. World holds the app state, the command table, the runtime and scripted dialogs; its
// call() dispatches one command and waits for the answer, while emitted events collect in a list
// under a lock. A folder is scanned in the background once a query asks for it, so the tests
// query, wait in scan_completed for the final progress event, and query again for the full list.
// Changes on disk after that arrive through a watcher, which settles() waits for by asking again
// after new events.
void ffmpeg(const std::string& args) {
    std::string line = std::string(MIRVANE_BIN_DIR) + "/ffmpeg -nostdin -v error -y " + args;
    // A failed ASSERT leaves just this helper, so the test is marked as failed but its caller
    // still goes on. The line runs through a shell, which is why values with spaces or brackets
    // are quoted in args.
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// The order of the members matters. lib is built from root, so root comes first, and destruction
// runs in reverse, so the temporary folder is deleted after the runtime and the services that work
// in it are gone.
struct World {
    test_support::TempFolder root;
    std::string lib = root / "lib";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<DialogScript> script = std::make_shared<DialogScript>();
    std::mutex lock;
    std::condition_variable event;
    std::vector<std::pair<std::string, json>> events;
    Services services;
    CommandTable table = build_command_table();
    Runtime runtime{2, 2};

    World() {
        for (const char* d : {"/cache", "/data", "/projects", "/lib"}) fs::create_directories(root.path() + d);
        state->cache_dir = root / "cache";
        state->data_dir = root / "data";
        state->projects_dir = root / "projects";
        // The cache and projects folders become readable roots, while lib and data do not. Later
        // tests rely on this: a file in lib is refused to other commands until library_use or a
        // dialog opens it, and a file in projects needs no such step.
        scope_add_root(state->scope, state->cache_dir);
        scope_add_root(state->scope, state->projects_dir);
        // Seeds the list of custom folders with one entry, folder-t, which is the source id used
        // throughout the tests.
        test_support::write_text(state->data_dir + "/library-folders.json",
                                 json::array({{{"id", "folder-t"}, {"name", "lib"}, {"path", lib}}}).dump());
        services.managed.state = state;
        services.managed.media = std::make_shared<library::MediaLibrary>();
        services.runtime = &runtime;
        services.shell.dialogs = scripted_dialog_service(script);
        // Background work calls this from other threads, hence the lock. The payload is dumped and
        // parsed again to turn ordered_json into plain json, whose comparisons don't depend on key
        // order.
        services.emit = [this](std::string_view name, nlohmann::ordered_json payload) {
            std::lock_guard g(lock);
            events.emplace_back(std::string(name), json::parse(payload.dump()));
            event.notify_all();
        };
    }
    ~World() {
        // This has to come before the members are destroyed, since a running scan can still call
        // emit, which uses lock, events and event of this World.
        services.managed.media.reset();  // joins the scans, ends the watchers
        runtime.stop();
    }
    // Turns the possible answers into one json value: a JSON answer as it is, an error as an
    // object with code and message, a text answer as a string, and null for the rest. The promise
    // is shared with the respond callback because an answer that comes after the time limit would
    // otherwise reach a promise that no longer exists.
    json call(const std::string& command, const std::string& args) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        std::vector<std::string> repeated;
        // A parsed object can't show that a key was given twice, so the repeats are noted during
        // parsing and travel beside the body.
        auto body = parse_json_noting_repeats(args, repeated);
        Invocation inv{.command = command, .body = std::move(body), .headers = {}, .repeated_keys = std::move(repeated),
                       .window = {}, .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatch(table, services, std::move(inv)));
        // A late answer becomes a plain string, so the caller's comparison fails with readable
        // text instead of the test hanging.
        if (future.wait_for(60s) != std::future_status::ready) return "timed out";
        Answer a = future.get();
        if (auto* j = std::get_if<JsonAnswer>(&a)) return json::parse(j->value.dump());
        if (auto* e = std::get_if<AppError>(&a)) return json::parse(error_to_json(*e).dump());
        if (auto* t = std::get_if<TextAnswer>(&a)) return t->text;
        return nullptr;
    }
    // Checks `done` again after every event, for at most 30 s.
    bool settles(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        std::unique_lock g(lock);
        for (;;) {
            // The count is taken before done() runs. An event that arrives during the check makes
            // events.size() larger than seen, so the wait below returns at once and no change is
            // missed.
            std::size_t seen = events.size();
            // done() may call a command that emits events, and emit takes this same non-recursive
            // mutex; holding it here would deadlock.
            g.unlock();
            bool ok = done();
            g.lock();
            if (ok) return true;
            if (!event.wait_until(g, deadline, [&] { return events.size() > seen; })) return false;
        }
    }
    bool scan_completed(const std::string& source) {
        std::unique_lock g(lock);
        // Searches all events recorded so far, so a scan that ended before this call counts as
        // well. The reverse also holds: to wait for a second scan of the same source, the old
        // events must be cleared first.
        return event.wait_for(g, 30s, [&] {
            for (const auto& [name, payload] : events)
                if (name == "library-progress" && payload["sourceId"] == source && payload["complete"] == true)
                    return true;
            return false;
        });
    }
};

json too_many = {{"code", "invalid"}, {"message", "That's too many at once."}};

// Beyond the answers themselves, the cases fix the order of the checks: library_details with 101
// ids and an unknown source gets the too-many error, not not_found, so the count is looked at
// before the source.
TEST(LibraryCommands, RefuseBadArgumentsBeforeAnyWork) {
    World w;
    auto ids = [](int n) { return json(std::vector<std::string>(static_cast<std::size_t>(n), "/x.mp4")).dump(); };
    // A null answer in a case stands for a text that starts with "invalid args", because the rest
    // of that message isn't pinned down. The other cases must match exactly.
    struct Case {
        const char* command;
        std::string args;
        json answer;
    } cases[] = {
        {"library_thumbnails", R"({"sourceId":"folder-t","height":180,"ids":)" + ids(201) + "}", too_many},
        {"library_use", R"({"sourceId":"folder-t","ids":)" + ids(201) + "}", too_many},
        {"library_details", R"({"sourceId":"nowhere","ids":)" + ids(101) + "}", too_many},
        {"music_metadata", R"({"paths":)" + ids(501) + "}",
         {{"code", "invalid"}, {"message", "That's too many files at once."}}},
        {"library_query", R"({"sourceId":"nowhere","query":{}})",
         {{"code", "not_found"}, {"message", "That file is missing."}}},
        {"library_details", R"({"sourceId":"photos","ids":[]})",
         {{"code", "not_found"}, {"message", "That file is missing."}}},
        {"library_query", R"({"sourceId":"folder-t"})", "command library_query missing required key query"},
        {"library_remove_folder", R"({})", "command library_remove_folder missing required key id"},
        {"library_thumbnails", R"({"sourceId":"folder-t","ids":[],"height":-1})", nullptr},
        {"library_query", R"({"sourceId":"folder-t","query":{"sort":"biggest"}})", nullptr},
        {"library_query", R"({"sourceId":"folder-t","query":{"search":"a","search":"b"}})", nullptr},
        {"library_query", R"({"sourceId":"folder-t","query":{"kinds":["movie"]}})", nullptr},
        {"library_query", R"({"sourceId":"photos","query":{"sort":"name"}})",
         {{"items", json::array()}, {"total", 0}, {"complete", true}}},
        {"library_thumbnails", R"({"sourceId":"photos","ids":["a","b"],"height":10})", json::array()},
        {"library_use", R"({"sourceId":"photos","ids":["p1"]})",
         json::array({{{"id", "p1"}, {"error", {{"code", "invalid"}, {"message", "Photos is only on a Mac."}}}}})},
        {"library_use", R"({"sourceId":"nowhere","ids":[]})", json::array()},
        {"music_metadata", R"({"paths":[]})", json::array()},
    };
    for (const auto& c : cases) {
        json answer = w.call(c.command, c.args);
        if (c.answer.is_null())
            EXPECT_TRUE(answer.is_string() && answer.get<std::string>().starts_with("invalid args"))
                << c.command << " " << c.args << " -> " << answer.dump();
        else
            EXPECT_EQ(answer, c.answer) << c.command << " " << c.args;
    }
    // None of the refusals loaded the custom folder.
    EXPECT_TRUE(w.services.managed.media->sources.empty());
}

TEST(LibraryCommands, LoadSearchUseMeasureAndPictureAFolder) {
    World w;
    fs::create_directories(w.lib + "/trip");
    ffmpeg("-f lavfi -i testsrc=size=160x90:rate=25:duration=2 -pix_fmt yuv420p " + w.lib + "/trip/clip.mp4");
    ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 -pix_fmt yuv420p " + w.lib + "/short.mp4");
    ffmpeg("-f lavfi -i color=blue:size=40x30 -frames:v 1 " + w.lib + "/photo.png");
    ffmpeg("-f lavfi -i sine=duration=1 -f lavfi -i color=red:size=32x32:duration=0.04 -map 0 -map 1 -c:v png "
           "-disposition:v attached_pic -metadata:s:v comment=\"Cover (front)\" -metadata title=\"  Song  \" "
           "-metadata date=2019-05-01 -metadata track=7 " + w.lib + "/song.mp3");
    // These three must stay out of the listing: a file that isn't media, a dot file despite its
    // .mp4 ending, and a link to a folder elsewhere.
    test_support::write_text(w.lib + "/notes.txt", "no media");
    test_support::write_text(w.lib + "/.hidden.mp4", "hidden");
    fs::create_symlink(w.root / "data", w.lib + "/data-link");

    json first = w.call("library_query", R"({"sourceId":"folder-t","query":{"sort":"name"}})");
    // The scan may still be running when this first answer comes, so nothing beyond its being an
    // object is checked.
    ASSERT_TRUE(first.is_object()) << first.dump();
    ASSERT_TRUE(w.scan_completed("folder-t"));
    json page = w.call("library_query", R"({"sourceId":"folder-t","query":{"sort":"name"}})");
    EXPECT_EQ(page["total"], 4);
    EXPECT_EQ(page["complete"], true);
    std::vector<std::string> names;
    for (const auto& i : page["items"]) names.push_back(i["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"clip.mp4", "photo.png", "short.mp4", "song.mp3"}));
    json search = w.call("library_query", R"({"sourceId":"folder-t","query":{"search":"TRIP"}})");
    // The search ignores case and looks at the folder too: "TRIP" appears in no file name, but
    // clip.mp4 lies in trip.
    ASSERT_EQ(search["items"].size(), 1u);
    EXPECT_EQ(search["items"][0]["folder"], "trip");

    const std::string clip = w.lib + "/trip/clip.mp4", photo = w.lib + "/photo.png", song = w.lib + "/song.mp3",
                      shortclip = w.lib + "/short.mp4";
    // Ids 1 to 5 must fail for different reasons: a detour through .. to a real photo, a text
    // file, a hidden file, a relative path, and a file outside the folder. The photo at the end
    // shows that the same file is accepted under its listed id.
    json ids = {clip, w.lib + "/../lib/photo.png", w.lib + "/notes.txt", w.lib + "/.hidden.mp4", "relative.mp4",
                w.root / "data/library-folders.json", photo};
    json used = w.call("library_use", json{{"sourceId", "folder-t"}, {"ids", ids}}.dump());
    // One answer comes back per id, in the order asked, so a refused id doesn't spoil its
    // neighbours.
    ASSERT_EQ(used.size(), ids.size());
    EXPECT_EQ(used[0], (json{{"id", clip}, {"path", clip}}));
    for (int i : {1, 2, 3, 4, 5}) EXPECT_EQ(used[i]["error"]["code"], "path_not_allowed") << i;
    EXPECT_EQ(used[6]["path"], photo);
    EXPECT_TRUE(scope_check_read(w.state->scope, clip).ok());

    json details = w.call("library_details", json{{"sourceId", "folder-t"},
                                                  {"ids", {photo, clip, w.lib + "/none.mp4", song, clip}}}.dump());
    // Five ids give four answers: the missing file is left out, and clip, asked for twice, is
    // answered twice. From there on positions shift, so an answer has to be matched by its id;
    // song was fourth in the request and is at index 2.
    ASSERT_EQ(details.size(), 4u) << details.dump();
    EXPECT_EQ(details[0], (json{{"id", photo}, {"width", 40}, {"height", 30}}));
    EXPECT_EQ(details[1]["width"], 160);
    EXPECT_NEAR(details[1]["duration"].get<double>(), 2.0, 0.1);
    EXPECT_EQ(details[2]["id"], song);
    // The 32x32 cover inside the song is stored as a video stream, but it must not pass for the
    // song's own size.
    EXPECT_FALSE(details[2].contains("width"));
    EXPECT_EQ(details[3], details[1]);
    // Measurements reach the database for the next start.
    auto& media = *w.services.managed.media;
    // Reads the stored rows directly, because an answer from a command could come from memory and
    // would not prove that the width was saved.
    auto rows = library::read_cached_items(*media.store, "folder-t", w.lib);
    ASSERT_TRUE(rows);
    bool stored = false;
    for (const auto& r : *rows) stored |= r.id == clip && r.width == 160u;
    EXPECT_TRUE(stored);

    json thumbs = w.call("library_thumbnails", json{{"sourceId", "folder-t"}, {"height", 10},
                                                    {"ids", {clip, shortclip, photo, song, w.lib + "/none.mp4"}}}.dump());
    // Unlike details, thumbnails keep their places: a missing file gives null, so five ids give
    // five entries. short.mp4 lasts 0.2 s, which is 5 frames at 25 per second, and must still
    // yield a picture.
    ASSERT_EQ(thumbs.size(), 5u) << thumbs.dump();
    for (int i : {0, 1, 2, 3}) {
        ASSERT_TRUE(thumbs[i].is_string()) << i << thumbs.dump();
        EXPECT_TRUE(fs::is_regular_file(thumbs[i].get<std::string>()));
    }
    EXPECT_TRUE(thumbs[4].is_null());
    // A PNG file starts with one non-text byte followed by the letters PNG, so three characters
    // are taken from index 1.
    EXPECT_EQ(test_support::read_text(thumbs[3]).substr(1, 3), "PNG");  // the cover's own bytes
    json again = w.call("library_query", R"({"sourceId":"folder-t","query":{"sort":"name"},"thumbHeight":48})");
    // Sorted by name, clip.mp4 is the first item. Its thumbnail was made with height 10, and the
    // listing that asks for height 48 gives the same path.
    EXPECT_EQ(again["items"][0]["thumbnail"], thumbs[0]);

    // Files of a library source are not open to other commands until used.
    EXPECT_EQ(w.call("music_metadata", json{{"paths", {song}}}.dump())["code"], "path_not_allowed");
}

TEST(LibraryCommands, EveryPictureFormatGetsAThumbnail) {
    World w;
    std::vector<std::string> ids;
    for (const char* ext : {"jpg", "jpeg", "png", "webp", "gif", "bmp", "tif"}) {
        std::string path = w.lib + "/picture." + ext;
        // ffmpeg picks the encoder from the extension, so one command makes all seven formats.
        ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1 " + path);
        ids.push_back(path);
    }
    w.call("library_query", R"({"sourceId":"folder-t","query":{}})");
    ASSERT_TRUE(w.scan_completed("folder-t"));
    json thumbs = w.call("library_thumbnails", json{{"sourceId", "folder-t"}, {"height", 60}, {"ids", ids}}.dump());
    ASSERT_EQ(thumbs.size(), ids.size()) << thumbs.dump();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(thumbs[i].is_string()) << ids[i] << " " << thumbs.dump();
        std::string made = test_support::read_text(thumbs[i].get<std::string>());
        // The two bytes FF D8 open a JPEG file. Formats such as PNG and GIF are converted too,
        // unlike a song's cover, which is handed over as it is.
        EXPECT_EQ(made.substr(0, 2), "\xFF\xD8") << ids[i];  // a JPEG picture
    }
}

// The bytes FF and FE can't occur in UTF-8, so both turn into the same replacement when a path
// becomes text. Ids have to be valid UTF-8, since dumping them as JSON would throw otherwise, and
// yet they must still tell the two files apart.
TEST(LibraryCommands, NamesThatReadTheSameAfterConversionStayTwoItems) {
    World w;
    // Four files whose text forms pair up: a\xff / a\xfe, and x.mp4 in d\xff / d\xfe.
    const std::string a1 = w.lib + "/a\xff.mp4", a2 = w.lib + "/a\xfe.mp4";
    const std::string d1 = w.lib + "/d\xff/x.mp4", d2 = w.lib + "/d\xfe/x.mp4";
    // The contents are 1 to 4 bytes long, so sorting by smallest gives a1, a2, d1, d2, and the
    // size tells which file a row belongs to even where the names look alike.
    test_support::write_text(a1, "1");
    test_support::write_text(a2, "22");
    test_support::write_text(d1, "333");
    test_support::write_text(d2, "4444");
    const std::string query = R"({"sourceId":"folder-t","query":{"sort":"smallest"}})";
    w.call("library_query", query);
    ASSERT_TRUE(w.scan_completed("folder-t"));
    json page = w.call("library_query", query);
    ASSERT_EQ(page["total"], 4) << page.dump();
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(page["items"][i]["size"], i + 1);
        ids.push_back(page["items"][i]["id"]);
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4u);
    // Each id reaches its own file.
    json used = w.call("library_use", json{{"sourceId", "folder-t"}, {"ids", ids}}.dump());
    ASSERT_EQ(used.size(), 4u);
    for (const auto& u : used) EXPECT_TRUE(u.contains("path")) << u.dump();
    for (const auto& file : {a1, a2, d1, d2}) EXPECT_TRUE(scope_check_read(w.state->scope, file).ok());

    // Deleting one file, then one folder, takes only their own items away, from the index and the database.
    fs::remove(a1);
    fs::remove_all(w.lib + "/d\xfe");
    auto sizes = [&] {
        std::vector<int> out;
        json listed = w.call("library_query", query);
        for (const auto& i : listed["items"]) out.push_back(i["size"]);
        return out;
    };
    // The watcher applies deletions in its own time, so the listing is asked for again until sizes
    // 1 and 4 are gone and 2 and 3 remain.
    ASSERT_TRUE(w.settles([&] { return sizes() == std::vector<int>{2, 3}; }));
    auto rows = library::read_cached_items(*w.services.managed.media->store, "folder-t", w.lib);
    ASSERT_TRUE(rows);
    std::set<std::string> stored;
    for (const auto& r : *rows) stored.insert(r.id);
    // ids[1] and ids[2] belong to a2 and d1, the partners of the deleted files. Had a deletion
    // matched by the text form of the path, they would have gone as well.
    EXPECT_EQ(stored, (std::set<std::string>{ids[1], ids[2]}));
}

TEST(LibraryCommands, MusicMetadataReadsTagsPropertiesAndCover) {
    World w;
    ffmpeg("-f lavfi -i sine=duration=1 -f lavfi -i color=red:size=32x32:duration=0.04 -map 0 -map 1 -c:v png "
           "-disposition:v attached_pic -metadata:s:v comment=\"Cover (front)\" -metadata title=\"  Song  \" "
           "-metadata date=2019-05-01 -metadata track=7 " + w.state->projects_dir + "/song.mp3");
    ffmpeg("-f lavfi -i sine=duration=0.5 -ac 2 " + w.state->projects_dir + "/plain.wav");
    json missing = w.call("music_metadata", json{{"paths", {w.state->projects_dir + "/song.mp3",
                                                             w.state->projects_dir + "/none.mp3"}}}.dump());
    // One missing file fails the whole request, even though song.mp3 beside it is readable.
    EXPECT_EQ(missing["code"], "not_found");
    json music = w.call("music_metadata", json{{"paths", {w.state->projects_dir + "/song.mp3",
                                                           w.state->projects_dir + "/plain.wav"}}}.dump());
    ASSERT_EQ(music.size(), 2u) << music.dump();
    // The title was written as "  Song  " and comes back trimmed, and the year is taken from the
    // full date 2019-05-01.
    EXPECT_EQ(music[0]["title"], "Song");
    EXPECT_EQ(music[0]["year"], 2019);
    EXPECT_EQ(music[0]["track"], 7);
    // No rate was given to ffmpeg, and 44100 is the default of its sine source.
    EXPECT_EQ(music[0]["sampleRate"], 44100);
    EXPECT_TRUE(music[0].contains("artwork"));
    EXPECT_EQ(music[1]["channels"], 2);
    // A tag the file doesn't have is left out of the answer, not sent as null.
    EXPECT_FALSE(music[1].contains("title"));
    EXPECT_FALSE(music[1].contains("artwork"));
}

TEST(LibraryCommands, FoldersAreAddedOnceListedLastAndRemovedWithTheirWatch) {
    World w;
    fs::create_directories(w.lib + "/inner");
    fs::create_directories(w.root / "new/place");
    fs::create_symlink(w.root / "new/place", w.root / "via-link");
    w.script->push(std::vector<std::string>{w.lib + "/inner"});
    // inner lies inside the existing folder lib, so the answer is the source that already covers
    // it and no new one is made.
    EXPECT_EQ(w.call("library_add_folder", "{}")["id"], "folder-t");
    w.script->push(std::vector<std::string>{w.root / "via-link"});
    json added = w.call("library_add_folder", "{}");
    EXPECT_EQ(added["name"], "place");
    // The chosen path was a link. Both the stored path and the name come from its target, so the
    // name is place and not via-link.
    EXPECT_EQ(added["path"], w.root / "new/place");
    EXPECT_EQ(added["removable"], true);
    EXPECT_EQ(added["kind"], "folder");
    EXPECT_EQ(w.call("library_add_folder", "{}"), nullptr);  // cancelled
    w.script->push(std::vector<std::string>{"/"});
    json top = w.call("library_add_folder", "{}");
    // The root folder has no last path part to take a name from, so a fixed name is used.
    EXPECT_EQ(top["name"], "Folder");
    // Taken out again before a query can start a scan of the whole disk, which also leaves place
    // as the last source for the check below.
    EXPECT_EQ(w.call("library_remove_folder", json{{"id", top["id"]}}.dump()), nullptr);
    json sources = w.call("library_sources", "{}");
    EXPECT_EQ(sources.back(), added);
    // Four calls asked for a folder, and the cancelled one counts because its dialog was shown
    // too.
    ASSERT_EQ(w.script->requests().size(), 4u);
    EXPECT_EQ(w.script->requests()[0].title, "Add folder");

    std::string id = added["id"];
    EXPECT_TRUE(w.call("library_query", json{{"sourceId", id}, {"query", json::object()}}.dump()).is_object());
    ASSERT_TRUE(w.scan_completed(id));
    // Keeps hold of the source so that its stop flag and watcher can still be examined after the
    // removal takes it out of the map.
    auto source = w.services.managed.media->sources.at(id);
    EXPECT_EQ(w.call("library_remove_folder", json{{"id", id}}.dump()), nullptr);
    EXPECT_TRUE(source->stop.load());
    {
        std::lock_guard g(source->watch_lock);
        EXPECT_FALSE(source->watcher);
    }
    EXPECT_EQ(w.call("library_query", json{{"sourceId", id}, {"query", json::object()}}.dump())["code"], "not_found");
    EXPECT_EQ(w.call("library_sources", "{}").back()["id"], "folder-t");
}

TEST(LibraryCommands, RemovingASourceNeverHoldsTheOtherSourcesWhileItsWatcherEnds) {
    World w;
    fs::create_directories(w.root / "other");
    // Replaces the list written by World with two folders, before the first query reads it.
    test_support::write_text(w.state->data_dir + "/library-folders.json",
                             json::array({{{"id", "folder-t"}, {"name", "lib"}, {"path", w.lib}},
                                          {{"id", "folder-u"}, {"name", "other"}, {"path", w.root / "other"}}})
                                 .dump());
    for (const char* id : {"folder-t", "folder-u"}) {
        w.call("library_query", json{{"sourceId", id}, {"query", json::object()}}.dump());
        ASSERT_TRUE(w.scan_completed(id));
    }
    auto source = w.services.managed.media->sources.at("folder-t");

    // The watcher's applying thread is held inside a batch until the gate opens.
    auto entered = std::make_shared<std::promise<void>>();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    // Lets just the first batch block. A later batch must return early, because setting the
    // entered promise a second time would throw.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // The hook lives outside this test and runs on the watcher's thread, so it holds its promise,
    // future and flag by value and has to be taken off again at the end.
    library::set_batch_hook_for_tests([entered, opened, once] {
        if (once->exchange(true)) return;
        entered->set_value();
        opened.wait();
    });
    // Covers an early return from a failed ASSERT. It is declared after the World and so is
    // destroyed first, which opens the gate before the World waits for its watchers; with the gate
    // still shut that wait would not end.
    struct Cleanup {
        std::shared_ptr<std::promise<void>> gate;
        ~Cleanup() {
            gate->set_value();
            library::set_batch_hook_for_tests({});
        }
    } cleanup{gate};
    // A new file in the watched folder is what starts the batch that the hook holds.
    test_support::write_text(w.lib + "/new.mp4", "new");
    ASSERT_EQ(entered->get_future().wait_for(30s), std::future_status::ready);

    auto removed = std::make_shared<std::promise<Answer>>();
    // Dispatched by hand and not through call(), which would block until the answer. That answer
    // can't come yet, since the removal waits for the watcher that is being held.
    Invocation remove{.command = "library_remove_folder", .body = json{{"id", "folder-t"}}, .headers = {},
                      .repeated_keys = {}, .window = {}, .respond = [removed](Answer a) { removed->set_value(std::move(a)); }};
    ASSERT_TRUE(dispatch(w.table, w.services, std::move(remove)));
    // The removal has taken the source out of the map and told it to stop ...
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!source->stop.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(source->stop.load());
    // ... and another source still answers while the batch is held.
    auto other = std::make_shared<std::promise<Answer>>();
    Invocation query{.command = "library_query", .body = json{{"sourceId", "folder-u"}, {"query", json::object()}},
                     .headers = {}, .repeated_keys = {}, .window = {},
                     .respond = [other](Answer a) { other->set_value(std::move(a)); }};
    ASSERT_TRUE(dispatch(w.table, w.services, std::move(query)));
    // An EXPECT, so that a failure here still goes on to open the gate and check the removal.
    EXPECT_EQ(other->get_future().wait_for(20s), std::future_status::ready);
    gate->set_value();
    // The gate has just been opened, and a second set_value on the same promise would throw from
    // the destructor of Cleanup and end the program. A fresh promise gives it something harmless
    // to set.
    cleanup.gate = std::make_shared<std::promise<void>>();
    auto done = removed->get_future();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    {
        std::lock_guard g(source->watch_lock);
        EXPECT_FALSE(source->watcher);
    }
}

TEST(LibraryCommands, TheDatabaseCarriesItemsToTheNextStartAndABrokenOneIsSetAside) {
    World w;
    test_support::write_text(w.lib + "/a.mp4", "a");
    test_support::write_text(w.lib + "/b.mp4", "b");
    // Put in place before the first query, so the library meets a file that SQLite can't read when
    // it opens its database.
    test_support::write_text(w.state->cache_dir + "/library.sqlite", "this is no database");
    const std::string query = R"({"sourceId":"folder-t","query":{"sort":"name"}})";
    w.call("library_query", query);
    ASSERT_TRUE(w.scan_completed("folder-t"));
    EXPECT_EQ(w.call("library_query", query)["total"], 2);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(w.state->cache_dir))
        if (e.path().filename().string().starts_with("library.sqlite.set-aside-")) {
            ++aside;
            // The unreadable file is renamed with its contents intact, and the search goes on over
            // a new database.
            EXPECT_EQ(test_support::read_text(e.path()), "this is no database");
        }
    EXPECT_EQ(aside, 1);

    // The next start: a new library over the same cache shows the rows at once, complete, and its
    // own scan then drops the file deleted in between.
    {
        std::lock_guard g(w.lock);
        // scan_completed would otherwise find the finished event of the first scan and return
        // before the second one has run.
        w.events.clear();
    }
    w.services.managed.media = std::make_shared<library::MediaLibrary>();
    // Deleted after the old library was replaced, so the old watcher can't record the loss. The
    // row for b.mp4 is still in the database, and the new scan has to find the difference.
    fs::remove(w.lib + "/b.mp4");
    json cached = w.call("library_query", query);
    // The total isn't checked here, because the new scan may already have dropped b.mp4.
    EXPECT_EQ(cached["complete"], true);
    ASSERT_TRUE(w.scan_completed("folder-t"));
    json fresh = w.call("library_query", query);
    EXPECT_EQ(fresh["total"], 1);
    EXPECT_EQ(fresh["items"][0]["name"], "a.mp4");
}

TEST(LibraryCommands, PickAudioAllowsTheChosenFilesThatStillExist) {
    World w;
    test_support::write_text(w.lib + "/a.mp3", "a");
    w.script->push(std::vector<std::string>{w.lib + "/a.mp3", w.lib + "/gone.mp3"});
    // gone.mp3 was chosen but doesn't exist, so it is left out without failing the rest.
    EXPECT_EQ(w.call("pick_audio", "{}"), json::array({w.lib + "/a.mp3"}));
    EXPECT_TRUE(scope_check_read(w.state->scope, w.lib + "/a.mp3").ok());
    // Nothing more was scripted, so the dialog counts as cancelled. Here that gives an empty list,
    // where library_add_folder answers null.
    EXPECT_EQ(w.call("pick_audio", "{}"), json::array());
    auto shown = w.script->requests();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Add music");
    EXPECT_EQ(shown[0].kind, DialogKind::OpenFiles);
    ASSERT_TRUE(shown[0].filter);
    EXPECT_EQ(shown[0].filter->extensions.size(), 11u);
}

}  // namespace
