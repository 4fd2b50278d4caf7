// The watcher against a real folder: every change the test makes must show in the index, which is
// compared each time with a fresh walk of the same tree. Waits are bounded, never timed.
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// One source with its own root and database folder, plus a record of the events it emits. lock
// guards events, and changed is signalled after each new one. No watcher runs until start is
// called, so a test can also call apply_batch or scan_source on its own thread.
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
        // The watcher must go before the members do: its hook holds this and uses lock, events and
        // changed.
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
        // A failed ASSERT leaves this method only; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(source->watcher);
    }
    // Entries pass through item_from_entry so that the ids have the same form as those in the
    // index. A root that doesn't exist gives an empty set, which the test that deletes the root
    // relies on.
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
    // The result is also empty when the database has no record of the source, so an empty set here
    // does not tell "no rows" from "never written".
    std::set<std::string> stored() {
        std::set<std::string> out;
        if (auto rows = read_cached_items(*source->store, "s", source->root))
            for (const auto& i : *rows) out.insert(i.id);
        return out;
    }
    // Waits, at most 20 s, until the index agrees with a fresh walk after a change event.
    bool settles() {
        // wait_for tests the condition before it waits, so this returns at once when index and
        // tree already agree, and tests it a last time when the 20 s are up.
        std::unique_lock g(lock);
        return changed.wait_for(g, 20s, [&] {
            // The lock is let go during the walk so that the emit hook can record events
            // meanwhile. It must be held again before the lambda returns, because wait_for expects
            // that.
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

    // sub is made and filled in one go, so c.mp3 may exist before sub has a watch. It must be
    // found all the same.
    for (const char* name : {"a.mp4", "b.jpg", "sub/c.mp3"}) write_text(w.folder / name, "x");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed().size(), 3u);

    fs::create_directories(w.folder / "other");
    // An item's id is its path, so a rename has to remove one item and add another.
    fs::rename(w.folder / "sub/c.mp3", w.folder / "other/c2.mp3");
    ASSERT_TRUE(w.settles());
    EXPECT_TRUE(w.indexed().contains(w.folder / "other/c2.mp3"));

    // A file replaced atomically keeps one item with the new size.
    write_text(w.folder / ".a.mp4.tmp", "longer content");
    // The temporary name starts with a dot, so it makes no item of its own. The rename then puts
    // the new content under the old path in one step.
    fs::rename(w.folder / ".a.mp4.tmp", w.folder / "a.mp4");
    {
        std::unique_lock g(w.lock);
        // settles() would not do here: it compares ids, and the id of a.mp4 stays the same. The
        // size tells the versions apart, 1 byte before and the 14 of "longer content" after.
        ASSERT_TRUE(w.changed.wait_for(g, 20s, [&] {
            auto item = index_get(w.source->index, w.folder / "a.mp4");
            return item && item->size == 14u;
        }));
    }

    // A folder moved in from elsewhere with files, then a loop and a link out of the root inside it.
    TempFolder elsewhere;
    // The files are in place before the move, so the root sees one folder arrive and no event for
    // d1 or d2. The watcher has to look inside the folder to find them.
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
    // deeper takes d2.mp4 and d3.mp4 out of the root with it, and no separate event tells of
    // either file.
    fs::rename(w.folder / "pack/deeper", elsewhere / "deeper");
    ASSERT_TRUE(w.settles());
    // Both folders were first known under old. Changes in them must now be reported under renamed,
    // or the ids would name paths that no longer exist.
    write_text(w.folder / "renamed/r1.mp4", "r");
    write_text(w.folder / "renamed/inner/r2.mp4", "r");
    ASSERT_TRUE(w.settles());
    EXPECT_TRUE(w.indexed().contains(w.folder / "renamed/inner/r2.mp4"));
    EXPECT_FALSE(w.indexed().contains(w.folder / "pack/deeper/d2.mp4"));

    // A burst of 1,000 files copied in, then the subtree deleted.
    fs::create_directories(elsewhere / "burst");
    // The files are made outside first, so that the copy below brings them in as fast as it can.
    for (int i = 0; i < 1000; ++i) write_text(elsewhere / ("burst/" + std::to_string(i) + ".png"), "p");
    fs::copy(elsewhere / "burst", w.folder / "burst", fs::copy_options::recursive);
    ASSERT_TRUE(w.settles());
    // Files from the earlier steps are still there, so the count is a lower bound.
    EXPECT_GE(w.indexed().size(), 1000u);
    // remove_all deletes symbolic links without following them, so pack/loop does not take the
    // root with it, nor pack/out the other folder.
    fs::remove_all(w.folder / "pack");
    fs::remove_all(w.folder / "burst");
    ASSERT_TRUE(w.settles());
    // The database must have followed each step as the index did. settles() compares the index
    // alone.
    EXPECT_EQ(w.stored(), w.indexed());
    std::lock_guard g(w.lock);
    ASSERT_FALSE(w.events.empty());
    // The payload is a JSON string, so its dump carries the quotes.
    EXPECT_EQ(w.events.front(), "library-changed:\"s\"");
}

TEST(SourceWatcher, HiddenAndSkippedFilesMakeNoItemAndNoEvent) {
    Watched w;
    w.start();
    write_text(w.folder / ".hidden.mp4", "v");
    write_text(w.folder / "cache/in-cache.mp4", "v");
    write_text(w.folder / "notes.txt", "t");
    // The one file that counts gives settles() something to wait for: with the three above alone,
    // an empty index would already agree with the walk.
    write_text(w.folder / "real.mp4", "v");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed(), std::set<std::string>{w.folder / "real.mp4"});
}

TEST(SourceWatcher, AWalkAgainAfterLostEventsDropsWhatIsGone) {
    Watched w;
    write_text(w.folder / "keep.mp4", "v");
    write_text(w.folder / "gone.mp4", "v");
    // The item is made while the file still exists, since its size and time are read from disk.
    // keep.mp4 is left out of the index on purpose, so the walk below has one item to add and one
    // to remove.
    index_upsert(w.source->index, item_from_entry("s", *walk_entry_for_file(w.folder.path(), w.folder / "gone.mp4",
                                                                            *read_meta_no_follow(w.folder / "gone.mp4"))));
    fs::remove(w.folder / "gone.mp4");
    // The true asks for the whole folder to be walked again, as after lost events. No watcher runs
    // here: apply_batch does its work on this thread and answers whether anything changed.
    EXPECT_TRUE(apply_batch(*w.source, {WatchMessage{w.folder.path(), true}}));
    EXPECT_EQ(w.indexed(), std::set<std::string>{w.folder / "keep.mp4"});
    EXPECT_EQ(w.stored(), w.indexed());
}

TEST(SourceWatcher, PathsOutsideTheRootArePassedOver) {
    Watched w;
    TempFolder outside;
    write_text(outside / "x.mp4", "v");
    // False means that nothing changed. The file is real media, so its place outside the root is
    // the reason it is passed over.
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
    // A row for a file that isn't on disk, put into database and index as if left from an earlier
    // run. The scan has to remove it from both.
    ASSERT_TRUE(rewrite_source(*w.source->store, "s", w.source->root, {LibraryItem{.id = w.folder / "old.mp4", .source = "s"}}));
    index_fill(w.source->index, *read_cached_items(*w.source->store, "s", w.source->root));
    // The scan runs on this thread and returns when it is done, so the checks below need no
    // waiting.
    scan_source(w.source, hooks);
    EXPECT_TRUE(w.source->complete.load());
    EXPECT_EQ(w.indexed(), w.fresh_walk());
    EXPECT_EQ(w.stored(), w.indexed());
    {
        std::lock_guard g(w.lock);
        // Exactly one event is expected. The count is 3 because e.txt is no media, and
        // ordered_json keeps the keys in the order they were added, so the text can be compared as
        // it stands.
        EXPECT_EQ(w.events, std::vector<std::string>{R"(library-progress:{"sourceId":"s","found":3,"complete":true})"});
    }
    std::lock_guard g(w.source->watch_lock);
    EXPECT_TRUE(w.source->watcher);
}

TEST(SourceWatcher, ChangesMadeAsTheScanIsToldCompleteAreSeen) {
    Watched w;
    for (const char* name : {"a.mp4", "d/b.mp4"}) write_text(w.folder / name, "x");
    // A user (or a test) acts the moment the scan says it is complete, before it returns.
    WatchHooks hooks{.emit = [&](std::string_view name, nlohmann::ordered_json payload) {
        // This runs inside scan_source, which has already counted a.mp4 and d/b.mp4. The scan
        // itself won't look again, so the watcher must bring in these changes.
        if (name == "library-progress" && payload["complete"] == true) {
            fs::remove(w.folder / "a.mp4");
            fs::remove_all(w.folder / "d");
            write_text(w.folder / "c.mp4", "x");
        }
        std::lock_guard g(w.lock);
        w.events.push_back(std::string(name) + ":" + payload.dump());
        w.changed.notify_all();
    }};
    scan_source(w.source, hooks);
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed(), std::set<std::string>{w.folder / "c.mp4"});
}

TEST(SourceWatcher, AStoppedScanRemovesAndWritesNothing) {
    Watched w;
    write_text(w.folder / "a.mp4", "x");
    index_upsert(w.source->index, LibraryItem{.id = w.folder / "old.mp4", .source = "s"});
    // Set before the scan starts, so that it finds the flag at its first look.
    w.source->stop.store(true);
    scan_source(w.source, WatchHooks{});
    EXPECT_FALSE(w.source->complete.load());
    // old.mp4 has no file, but a scan that did not finish can't know what is gone, so the item
    // stays. a.mp4 is not added either.
    EXPECT_EQ(w.indexed(), std::set<std::string>{w.folder / "old.mp4"});
    EXPECT_FALSE(read_cached_items(*w.source->store, "s", w.source->root));
}

TEST(SourceWatcher, TheWatchLimitKeepsWhatWasWatchedAndIsToldOnce) {
    Watched w;
    for (const char* d : {"a", "b", "c", "d"}) fs::create_directories(w.folder / d);
    // Five folders want a watch, the root and its four subfolders, and two are allowed.
    set_watch_limit_for_tests(2);
    // Atomic because the hook can also be called from the watcher's thread, when folders made
    // later meet the limit.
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
        // root.mp4 can arrive only if the root kept its watch after the limit was met.
        ASSERT_TRUE(w.changed.wait_for(g, 20s, [&] { return index_get(w.source->index, w.folder / "root.mp4").has_value(); }));
    }
    // The limit belongs to the whole process, so it is lifted again for the tests that follow.
    set_watch_limit_for_tests(std::nullopt);
    EXPECT_EQ(told, 1);
    std::lock_guard g(w.source->watch_lock);
    ASSERT_TRUE(w.source->watcher);
    EXPECT_EQ(w.source->watcher->watch_count(), 2u);
}


TEST(SourceWatcher, AllWatchersTogetherKeepToTheirShareOfTheUsersWatches) {
    // Watches are counted for the whole process, so the checks below are relative to what is in
    // use now.
    std::size_t base = watches_in_use();
    // A share of six watches beyond those other watchers of this process hold.
    set_max_user_watches_for_tests(2 * (base + 6));
    // Declared before the two sources and so destroyed after them: their watchers are gone by the
    // time the real limit returns. It also runs when a check ends the test early.
    struct Restore {
        ~Restore() { set_max_user_watches_for_tests(std::nullopt); }
    } restore;
    Watched first, second;
    for (const char* d : {"a", "b", "c", "d", "e", "f", "g", "h"}) fs::create_directories(first.folder / d);
    std::atomic<int> told{0};
    start_source_watcher(first.source, WatchHooks{.on_watch_limit = [&] { ++told; }});
    // The share is half of the limit set above: with base at 0 that is 6 of 12. The first source
    // has nine folders of its own, so it uses up the share and reports the limit.
    EXPECT_EQ(watches_in_use(), base + 6);
    EXPECT_EQ(told, 1);
    // Nothing is left for another source now; its folders wait for the watches to come back.
    start_source_watcher(second.source, WatchHooks{.on_watch_limit = [&] { ++told; }});
    {
        std::lock_guard g(second.source->watch_lock);
        // Not even the root could be watched, so no watcher is kept.
        EXPECT_FALSE(second.source->watcher);
    }
    drop_watcher(*first.source);
    // Dropping a watcher gives its watches back at once, which lets the second source start.
    EXPECT_EQ(watches_in_use(), base);
    second.start();
    EXPECT_EQ(watches_in_use(), base + 2);  // its root and the root's parent
}

TEST(SourceWatcher, ARootDeletedAndMadeAgainIsWatchedAgain) {
    Watched w;
    w.start();
    write_text(w.folder / "a.mp4", "a");
    ASSERT_TRUE(w.settles());
    ASSERT_EQ(w.indexed().size(), 1u);
    fs::remove_all(w.folder.path());
    // A fresh walk of the missing root finds nothing, so this waits for the index to become empty.
    ASSERT_TRUE(w.settles());
    EXPECT_TRUE(w.indexed().empty());
    // The path is the same but the folder is a new one, and a watch set on the old folder does not
    // carry over.
    fs::create_directories(w.folder.path());
    write_text(w.folder / "b.mp4", "b");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed(), std::set<std::string>{w.folder / "b.mp4"});
    // And its folders are watched as before.
    write_text(w.folder / "in/c.mp4", "c");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed().size(), 2u);
}

// Runs `steps` as an ordinary user: root reads every folder, whatever its mode. Answers the
// number of the step that failed, 0 when all passed.
int as_ordinary_user(const std::function<int()>& steps) {
    if (::geteuid() != 0) return steps();
    pid_t child = ::fork();
    if (child == 0) {
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. _exit ends the child without running the test program's own exit handlers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(steps());
    }
    int status = 0;
    // 100 to 102 stand for trouble around the steps (rights not dropped, no child, child ended by
    // a signal), so steps must number their failures below 100.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return 101;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

TEST(SourceWatcher, FoldersUnreadableAtFirstAreWatchedOnceReadable) {
    // A failed EXPECT in the child would be lost with it, so each step reports through its number
    // instead.
    int failed = as_ordinary_user([]() -> int {
        char pattern[] = "/tmp/mirvane-watch-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        std::string base = pattern;
        std::string root = base + "/root", locked = root + "/locked";
        std::error_code ec;
        fs::create_directories(locked, ec);
        // Modes are taken away from the inside out: once root is closed, locked can't be reached
        // through it.
        write_text(locked + "/a.mp4", "a");
        ::chmod(locked.c_str(), 0);
        ::chmod(root.c_str(), 0);  // the root itself too
        // The watcher is used directly here, without a source: its messages are read from the
        // channel.
        auto channel = std::make_shared<WatchChannel>();
        auto watcher = SourceWatcher::start(root, channel, {});
        int result = 0;
        // Waits for a message naming `path`, 20 s at most.
        auto receive = [&](const std::string& path) {
            auto deadline = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < deadline)
                if (auto m = channel->receive(1s); m && m->path == path) return true;
            return false;
        };
        // Each branch runs only if those before it passed. The watcher must start with no watch at
        // all, then gain one when root opens and a second when locked does. The file written last
        // shows that the new watch works.
        if (!watcher) result = 2;
        else if (watcher->watch_count() != 0) result = 3;
        else if (::chmod(root.c_str(), 0755) != 0 || !receive(root)) result = 4;
        else if (watcher->watch_count() != 1) result = 5;
        else if (::chmod(locked.c_str(), 0755) != 0 || !receive(locked)) result = 6;
        else if (watcher->watch_count() != 2) result = 7;
        else {
            write_text(locked + "/b.mp4", "b");
            if (!receive(locked + "/b.mp4")) result = 8;
        }
        // The watcher stops before its folders are deleted.
        watcher.reset();
        fs::remove_all(base, ec);
        return result;
    });
    EXPECT_EQ(failed, 0) << "the step that failed";
}


TEST(SourceWatcher, ADriveUnmountedAndMountedAgainIsWatchedAgain) {
    Watched w;
    const std::string drive = w.folder / "drive";
    fs::create_directories(drive);
    if (::mount("none", drive.c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "mounting needs privileges";
    // Takes the drive away if the test ends early. It is declared after w, so it runs before the
    // folder under the mount goes. MNT_DETACH works even while something on the drive is in use.
    struct Unmount {
        std::string path;
        bool mounted = true;
        ~Unmount() {
            if (mounted) ::umount2(path.c_str(), MNT_DETACH);
        }
    } guard{drive};
    w.start();
    write_text(drive + "/a.mp4", "a");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed(), std::set<std::string>{drive + "/a.mp4"});
    // A plain umount fails while a file or folder on the drive is open, so this also requires that
    // the watcher keeps none open.
    ASSERT_EQ(::umount(drive.c_str()), 0);
    guard.mounted = false;
    ASSERT_TRUE(w.settles());
    EXPECT_TRUE(w.indexed().empty());
    // A new tmpfs starts empty, so a.mp4 does not come back and b.mp4 is the single item expected.
    ASSERT_EQ(::mount("none", drive.c_str(), "tmpfs", 0, nullptr), 0);
    guard.mounted = true;
    write_text(drive + "/b.mp4", "b");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed(), std::set<std::string>{drive + "/b.mp4"});
    write_text(drive + "/in/c.mp4", "c");
    ASSERT_TRUE(w.settles());
    EXPECT_EQ(w.indexed().size(), 2u);
}

}  // namespace
