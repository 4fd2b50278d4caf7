// The watcher against a real folder: every change the test makes must show in the index, which is
// compared each time with a fresh walk of the same tree. Waits are bounded, never timed.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "library/scan.hpp"
#include "library/state.hpp"
#include "library/walker.hpp"
#include "library/watcher.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib::library;
using namespace std::chrono_literals;
using test_support::TempFolder;
using test_support::write_text;
namespace fs = std::filesystem;

struct Watched {
    TempFolder folder;
    TempFolder cache;
    std::shared_ptr<SourceState> source = std::make_shared<SourceState>();
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;

    Watched() {
        source->id = "s";
        source->root = folder.path();
        source->store = open_library_db(cache.path());
    }
    ~Watched() {
        drop_watcher(*source);
    }
    void start() {
        WatchHooks hooks{.emit = [this](std::string_view name, nlohmann::ordered_json payload) {
            std::lock_guard g(lock);
            events.push_back(std::string(name) + ":" + payload.dump());
            changed.notify_all();
        }};
        start_source_watcher(source, hooks);
        std::lock_guard g(source->watch_lock);
        ASSERT_TRUE(source->watcher);
    }
    std::set<std::string> fresh_walk() {
        FolderWalker walker(source->root);
        std::vector<WalkEntry> entries;
        while (!walker.next_batch(500, entries)) {
        }
        std::set<std::string> out;
        for (const auto& e : entries) out.insert(item_from_entry("s", e).id);
        return out;
    }
    std::set<std::string> indexed() {
        std::set<std::string> out;
        for (const auto& i : index_snapshot(source->index)) out.insert(i.id);
        return out;
    }
    std::set<std::string> stored() {
        std::set<std::string> out;
        if (auto rows = read_cached_items(*source->store, "s", source->root))
            for (const auto& i : *rows) out.insert(i.id);
        return out;
    }
    // Waits, at most 20 s, until the index agrees with a fresh walk after a change event.
    bool settles() {
        std::unique_lock g(lock);
        return changed.wait_for(g, 20s, [&] {
            g.unlock();
            bool same = indexed() == fresh_walk();
            g.lock();
            return same;
        });
    }
};

TEST(SourceWatcher, FollowsCreatesRenamesDeletesAndBursts) {
    Watched w;
    // The database holds rows for the watcher to keep current (the scan's rewrite).
    ASSERT_TRUE(rewrite_source(*w.source->store, "s", w.source->root, {}));
    w.start();

    for (const char* name : {"a.mp4", "b.jpg", "sub/c.mp3"}) write_text(w.folder / name, "x");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed().size(), 3u);

    fs::create_directories(w.folder / "other");
    fs::rename(w.folder / "sub/c.mp3", w.folder / "other/c2.mp3");
    ASSERT_TRUE(w.settles());
    EXPECT_TRUE(w.indexed().contains(w.folder / "other/c2.mp3"));

    // A file replaced atomically keeps one item with the new size.
    write_text(w.folder / ".a.mp4.tmp", "longer content");
    fs::rename(w.folder / ".a.mp4.tmp", w.folder / "a.mp4");
    {
        std::unique_lock g(w.lock);
        ASSERT_TRUE(w.changed.wait_for(g, 20s, [&] {
            auto item = index_get(w.source->index, w.folder / "a.mp4");
            return item && item->size == 14u;
        }));
    }

    // A folder moved in from elsewhere with files, then a loop and a link out of the root inside it.
    TempFolder elsewhere;
    write_text(elsewhere / "pack/d1.mp4", "d");
    write_text(elsewhere / "pack/deeper/d2.mp4", "d");
    fs::rename(elsewhere / "pack", w.folder / "pack");
    fs::create_symlink(w.folder.path(), w.folder / "pack/loop");
    fs::create_symlink(elsewhere.path(), w.folder / "pack/out");
    ASSERT_TRUE(w.settles());
    EXPECT_TRUE(w.indexed().contains(w.folder / "pack/deeper/d2.mp4"));

    // A file written later inside the moved folder is seen too: its folders are watched.
    write_text(w.folder / "pack/deeper/d3.mp4", "d");
    ASSERT_TRUE(w.settles());

    // A folder renamed inside the root stays watched at its new place, its subfolders too; one
    // moved out of the root takes its items with it.
    fs::create_directories(w.folder / "old/inner");
    ASSERT_TRUE(w.settles());
    fs::rename(w.folder / "old", w.folder / "renamed");
    fs::rename(w.folder / "pack/deeper", elsewhere / "deeper");
    ASSERT_TRUE(w.settles());
    write_text(w.folder / "renamed/r1.mp4", "r");
    write_text(w.folder / "renamed/inner/r2.mp4", "r");
    ASSERT_TRUE(w.settles());
    EXPECT_TRUE(w.indexed().contains(w.folder / "renamed/inner/r2.mp4"));
    EXPECT_FALSE(w.indexed().contains(w.folder / "pack/deeper/d2.mp4"));

    // A burst of 1,000 files copied in, then the subtree deleted.
    fs::create_directories(elsewhere / "burst");
    for (int i = 0; i < 1000; ++i) write_text(elsewhere / ("burst/" + std::to_string(i) + ".png"), "p");
    fs::copy(elsewhere / "burst", w.folder / "burst", fs::copy_options::recursive);
    ASSERT_TRUE(w.settles());
    EXPECT_GE(w.indexed().size(), 1000u);
    fs::remove_all(w.folder / "pack");
    fs::remove_all(w.folder / "burst");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.stored(), w.indexed());
    std::lock_guard g(w.lock);
    ASSERT_FALSE(w.events.empty());
    EXPECT_EQ(w.events.front(), "library-changed:\"s\"");
}

TEST(SourceWatcher, HiddenAndSkippedFilesMakeNoItemAndNoEvent) {
    Watched w;
    w.start();
    write_text(w.folder / ".hidden.mp4", "v");
    write_text(w.folder / "cache/in-cache.mp4", "v");
    write_text(w.folder / "notes.txt", "t");
    write_text(w.folder / "real.mp4", "v");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed(), std::set<std::string>{w.folder / "real.mp4"});
}

TEST(SourceWatcher, AWalkAgainAfterLostEventsDropsWhatIsGone) {
    Watched w;
    write_text(w.folder / "keep.mp4", "v");
    write_text(w.folder / "gone.mp4", "v");
    index_upsert(w.source->index, item_from_entry("s", *walk_entry_for_file(w.folder.path(), w.folder / "gone.mp4",
                                                                            *read_meta_no_follow(w.folder / "gone.mp4"))));
    fs::remove(w.folder / "gone.mp4");
    EXPECT_TRUE(apply_batch(*w.source, {WatchMessage{w.folder.path(), true}}));
    EXPECT_EQ(w.indexed(), std::set<std::string>{w.folder / "keep.mp4"});
    EXPECT_EQ(w.stored(), w.indexed());
}

TEST(SourceWatcher, PathsOutsideTheRootArePassedOver) {
    Watched w;
    TempFolder outside;
    write_text(outside / "x.mp4", "v");
    EXPECT_FALSE(apply_batch(*w.source, {WatchMessage{outside / "x.mp4", false}}));
    EXPECT_TRUE(w.indexed().empty());
}

TEST(SourceWatcher, ScanFillsTheIndexWritesRowsAndStartsWatching) {
    Watched w;
    for (const char* name : {"a.mp4", "b/c.jpg", "d.wav"}) write_text(w.folder / name, "x");
    write_text(w.folder / "e.txt", "x");
    WatchHooks hooks{.emit = [&](std::string_view name, nlohmann::ordered_json payload) {
        std::lock_guard g(w.lock);
        w.events.push_back(std::string(name) + ":" + payload.dump());
        w.changed.notify_all();
    }};
    ASSERT_TRUE(rewrite_source(*w.source->store, "s", w.source->root, {LibraryItem{.id = w.folder / "old.mp4", .source = "s"}}));
    index_fill(w.source->index, *read_cached_items(*w.source->store, "s", w.source->root));
    scan_source(w.source, hooks);
    EXPECT_TRUE(w.source->complete.load());
    EXPECT_EQ(w.indexed(), w.fresh_walk());
    EXPECT_EQ(w.stored(), w.indexed());
    {
        std::lock_guard g(w.lock);
        EXPECT_EQ(w.events, std::vector<std::string>{R"(library-progress:{"sourceId":"s","found":3,"complete":true})"});
    }
    std::lock_guard g(w.source->watch_lock);
    EXPECT_TRUE(w.source->watcher);
}

TEST(SourceWatcher, AStoppedScanRemovesAndWritesNothing) {
    Watched w;
    write_text(w.folder / "a.mp4", "x");
    index_upsert(w.source->index, LibraryItem{.id = w.folder / "old.mp4", .source = "s"});
    w.source->stop.store(true);
    scan_source(w.source, WatchHooks{});
    EXPECT_FALSE(w.source->complete.load());
    EXPECT_EQ(w.indexed(), std::set<std::string>{w.folder / "old.mp4"});
    EXPECT_FALSE(read_cached_items(*w.source->store, "s", w.source->root));
}

TEST(SourceWatcher, TheWatchLimitKeepsWhatWasWatchedAndIsToldOnce) {
    Watched w;
    for (const char* d : {"a", "b", "c", "d"}) fs::create_directories(w.folder / d);
    set_watch_limit_for_tests(2);
    std::atomic<int> told{0};
    WatchHooks hooks{
        .emit = [&](std::string_view name, nlohmann::ordered_json payload) {
            std::lock_guard g(w.lock);
            w.events.push_back(std::string(name) + ":" + payload.dump());
            w.changed.notify_all();
        },
        .on_watch_limit = [&] { ++told; },
    };
    start_source_watcher(w.source, hooks);
    // Folders made later meet the limit again; the interface was told already.
    fs::create_directories(w.folder / "e/f");
    write_text(w.folder / "root.mp4", "v");
    {
        std::unique_lock g(w.lock);
        ASSERT_TRUE(w.changed.wait_for(g, 20s, [&] { return index_get(w.source->index, w.folder / "root.mp4").has_value(); }));
    }
    set_watch_limit_for_tests(std::nullopt);
    EXPECT_EQ(told, 1);
    std::lock_guard g(w.source->watch_lock);
    ASSERT_TRUE(w.source->watcher);
    EXPECT_EQ(w.source->watcher->watch_count(), 2u);
}

}  // namespace
