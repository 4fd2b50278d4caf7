// The library database on real SQLite files: schema, round trip, the statements' edges, and files
// that cannot be used being set aside while the library goes on without them.
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "library/store.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib::library;
namespace fs = std::filesystem;

// Opens library databases in temporary folders, changes them through the store or behind its back,
// and checks which rows a later read gives. Most tests go the same way: open_library_db makes or
// repairs the file, rewrite_source puts in the rows of a source under its root, and
// read_cached_items must name the same source and root to get them back. A file that cannot be
// used is renamed and a fresh one takes its place, so the tests look both at the new store and at
// the copy left beside it.
LibraryItem item(std::string id, std::optional<std::uint32_t> width = std::nullopt) {
    return LibraryItem{.id = id, .source = "s", .name = fs::path(id).filename().string(), .kind = MediaKind::video,
                       .size = 10, .width = width, .modified = 1000, .folder = ""};
}

// Runs SQL through a connection of its own, as another program would.
void sql(const std::string& db, const std::string& text) {
    // sqlite3_open makes the file if there is none, so tests can also use this to create a
    // database before the store first sees it.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(h, text.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
}

// The order of a directory listing is not fixed, so callers check that there is exactly one file
// before they use the first.
std::vector<std::string> set_aside_files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("library.sqlite.set-aside-")) out.push_back(e.path().string());
    return out;
}

// A read that gives nothing and one that gives no rows both come out as an empty list.
std::vector<std::string> ids(const std::optional<std::vector<LibraryItem>>& items) {
    std::vector<std::string> out;
    if (items)
        for (const auto& i : *items) out.push_back(i.id);
    return out;
}

TEST(LibraryStore, FirstOpenMakesTheFolderTheFileAndTheSchema) {
    test_support::TempFolder t;
    // Neither of the two folders exists yet, so opening has to make both.
    std::string cache = t / "deep/cache";
    auto store = open_library_db(cache);
    ASSERT_TRUE(store);
    Statement v = store->db.prepare("PRAGMA user_version");
    ASSERT_EQ(v.step(), SQLITE_ROW);
    EXPECT_EQ(v.column_int(0), 1);
    Statement mode = store->db.prepare("PRAGMA journal_mode");
    ASSERT_EQ(mode.step(), SQLITE_ROW);
    EXPECT_EQ(mode.column_text(0), "wal");
    Statement cols = store->db.prepare("SELECT group_concat(name, ',') FROM pragma_table_info('items')");
    ASSERT_EQ(cols.step(), SQLITE_ROW);
    EXPECT_EQ(cols.column_text(0), "source,id,name,kind,size,created,modified,folder,cloud_only,duration,width,height");
    EXPECT_TRUE(fs::exists(cache + "/library.sqlite"));
}

TEST(LibraryStore, RewriteAndReadRoundTripForTheSameRootOnly) {
    test_support::TempFolder t;
    auto store = open_library_db(t.path());
    ASSERT_TRUE(store);
    LibraryItem a = item("/r/a.mp4", 1920);
    a.duration = 2.5;
    a.height = 1080;
    a.created = -5;
    a.folder = "x/y";
    a.kind = MediaKind::audio;
    a.thumbnail = "/t.jpg";
    LibraryItem b = item("/r/b.mp4");
    // Size and modification time are taken away to show that they come back absent, not as 0.
    b.size.reset();
    b.modified.reset();
    ASSERT_TRUE(rewrite_source(*store, "s", "/r", {a, b}));
    auto back = read_cached_items(*store, "s", "/r");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    a.thumbnail.reset();  // the database keeps no thumbnails
    EXPECT_EQ(to_json((*back)[0]), to_json(a));
    EXPECT_EQ(to_json((*back)[1]), to_json(b));
    // The root is compared as text, so even a slash at the end makes it another root and the
    // cached rows are not used.
    EXPECT_FALSE(read_cached_items(*store, "s", "/r/"));
    EXPECT_FALSE(read_cached_items(*store, "other", "/r"));
    // A second rewrite replaces every row of the source.
    ASSERT_TRUE(rewrite_source(*store, "s", "/r", {b}));
    EXPECT_EQ(ids(read_cached_items(*store, "s", "/r")), std::vector<std::string>{"/r/b.mp4"});
}

TEST(LibraryStore, BadRowsEmptyTheWholeReadAndUnknownKindsReadAsVideo) {
    test_support::TempFolder t;
    auto store = open_library_db(t.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(rewrite_source(*store, "s", "/r", {item("/r/a.mp4"), item("/r/b.mp4")}));
    ASSERT_TRUE(store->db.exec("UPDATE items SET kind = 7 WHERE id = '/r/a.mp4'"));
    auto read = read_cached_items(*store, "s", "/r");
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[0].kind, MediaKind::video);
    // A width cannot be negative. One such row makes the entire read give nothing, though the
    // other row can still be read, so a caller never gets part of a source.
    ASSERT_TRUE(store->db.exec("UPDATE items SET width = -1 WHERE id = '/r/b.mp4'"));
    EXPECT_FALSE(read_cached_items(*store, "s", "/r"));
}

TEST(LibraryStore, RemovalTakesThePathAndEverythingBelowItOnly) {
    test_support::TempFolder t;
    auto store = open_library_db(t.path());
    ASSERT_TRUE(store);
    // The last two are neighbours that must stay. The character 0 comes directly after the slash,
    // so /media/a0.png is the first id past everything below /media/a/, and a range one step too
    // wide would take it.
    ASSERT_TRUE(rewrite_source(*store, "s", "/media",
                               {item("/media/a"), item("/media/a/x.mp4"), item("/media/a/b/y.jpg"),
                                item("/media/ab.mp4"), item("/media/a0.png")}));
    remove_rows_under(*store, "s", "/media/a");
    // The rows come back in order of id, not as they were written: a0.png was put in after ab.mp4.
    EXPECT_EQ(ids(read_cached_items(*store, "s", "/media")),
              (std::vector<std::string>{"/media/a0.png", "/media/ab.mp4"}));
}

TEST(LibraryStore, AFailedInsertLeavesThePreviousRowsWhole) {
    test_support::TempFolder t;
    auto store = open_library_db(t.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(rewrite_source(*store, "s", "/r", {item("/r/old.mp4")}));
    // Lets the first new row in and refuses the second, so the failure comes when the old rows are
    // already replaced. ABORT undoes only its own statement and leaves the transaction open, so
    // rewrite_source has to roll back the rest itself.
    ASSERT_TRUE(store->db.exec("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.id = '/r/bad.mp4' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(rewrite_source(*store, "s", "/r", {item("/r/new.mp4"), item("/r/bad.mp4")}));
    EXPECT_EQ(ids(read_cached_items(*store, "s", "/r")), std::vector<std::string>{"/r/old.mp4"});
    // The connection is usable afterwards, outside any transaction.
    write_item(*store, "s", item("/r/one.mp4"));
    EXPECT_EQ(ids(read_cached_items(*store, "s", "/r")), (std::vector<std::string>{"/r/old.mp4", "/r/one.mp4"}));
}

TEST(LibraryStore, AnotherVersionStartsEmptyAtVersionOne) {
    test_support::TempFolder t;
    std::string db = t / "library.sqlite";
    // This sources table has one column and one row. If it were kept, the count below would be 1.
    sql(db, "CREATE TABLE sources (id TEXT); INSERT INTO sources VALUES ('s'); PRAGMA user_version = 2;");
    auto store = open_library_db(t.path());
    ASSERT_TRUE(store);
    Statement v = store->db.prepare("PRAGMA user_version");
    ASSERT_EQ(v.step(), SQLITE_ROW);
    EXPECT_EQ(v.column_int(0), 1);
    Statement n = store->db.prepare("SELECT count(*) FROM sources");
    ASSERT_EQ(n.step(), SQLITE_ROW);
    EXPECT_EQ(n.column_int(0), 0);
    // Another version is no damage: the file is emptied in place and no copy is left.
    EXPECT_TRUE(set_aside_files(t.path()).empty());
}

TEST(LibraryStore, UnusableFilesAreRenamedAsideNeverDeleted) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;
        // SQLite may have switched a real database to WAL before finding it unusable.
        bool same_bytes;
    } cases[] = {
        {"plain text", [](const std::string& db) { test_support::write_text(db, "not a database at all, just words"); },
         true},
        {"missing table at version one", [](const std::string& db) { sql(db, "PRAGMA user_version = 1;"); }, false},
        {"read-only file",
         [](const std::string& db) {
             // The database has to be written before the next step takes the write permission
             // away.
             sql(db, "PRAGMA user_version = 1; CREATE TABLE sources (id TEXT);");
             ::chmod(db.c_str(), 0444);
         },
         false},
    };
    for (const auto& c : cases) {
        test_support::TempFolder t;
        std::string db = t / "library.sqlite";
        c.spoil(db);
        // Read before the store opens the file, since afterwards this path belongs to the fresh
        // database.
        std::string before = test_support::read_text(db);
        // True for the other cases whatever access says. For the read-only file it asks whether
        // this user is really kept from writing.
        bool read_only_honoured = ::access(db.c_str(), W_OK) != 0 || std::string(c.what) != "read-only file";
        auto store = open_library_db(t.path());
        ASSERT_TRUE(store) << c.what;
        if (!read_only_honoured) continue;  // root writes read-only files; nothing to set aside then
        auto aside = set_aside_files(t.path());
        ASSERT_EQ(aside.size(), 1u) << c.what;
        // Only the plain text must match to the last byte. For a real database the first 16 bytes,
        // SQLite's signature, are compared: a switch to WAL changes bytes 18 and 19 of the header,
        // so a full comparison could fail on a file that was properly kept.
        if (c.same_bytes)
            EXPECT_EQ(test_support::read_text(aside[0]), before) << c.what;
        else
            EXPECT_EQ(test_support::read_text(aside[0]).substr(0, 16), before.substr(0, 16)) << c.what;
        EXPECT_TRUE(rewrite_source(*store, "s", "/r", {item("/r/a.mp4")})) << c.what;
    }
}

TEST(LibraryStore, DamageInsideTheItemsIsFoundAtOpenAndTheFileMadeAnew) {
    test_support::TempFolder t;
    {
        auto store = open_library_db(t.path());
        ASSERT_TRUE(store);
        std::vector<LibraryItem> many;
        // Far more rows than one page holds, so the table is a tree of pages and its first page
        // leads to the others.
        for (int i = 0; i < 3000; ++i) many.push_back(item("/r/clip" + std::to_string(i) + ".mp4"));
        ASSERT_TRUE(rewrite_source(*store, "s", "/r", many));
    }  // closed: the log is folded into the file
    std::string db = t / "library.sqlite";
    // If a log were left, SQLite could read the page from there and never meet the damage written
    // into the main file.
    ASSERT_FALSE(fs::exists(db + "-wal"));
    // Spoil the items table's first page; `sources` and the schema stay readable.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Asks SQLite where the table begins and how large a page is, so the test does not depend on a
    // fixed layout.
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema "
                                    "WHERE name = 'items'", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    long page = sqlite3_column_int(st, 0), size = sqlite3_column_int(st, 1);
    // The statement must go first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(st);
    sqlite3_close(h);
    {
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        // Pages are numbered from 1. With pages of 4096 bytes, page 3 begins at (3 - 1) * 4096 =
        // 8192.
        f.seekp((page - 1) * size);
        std::string junk(static_cast<std::size_t>(size), '\xA5');
        f.write(junk.data(), size);
    }
    auto store = open_library_db(t.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(set_aside_files(t.path()).size(), 1u);
    ASSERT_TRUE(rewrite_source(*store, "s", "/r", {item("/r/a.mp4")}));
    EXPECT_EQ(ids(read_cached_items(*store, "s", "/r")), std::vector<std::string>{"/r/a.mp4"});
}

TEST(LibraryStore, OnlyTheNewestCopySetAsideIsKept) {
    test_support::TempFolder t;
    std::string db = t / "library.sqlite";
    for (int round = 0; round < 3; ++round) {
        // From the second round on this overwrites the fresh database that the round before left
        // under the same name.
        test_support::write_text(db, "damaged " + std::to_string(round));
        // The store is not kept, so it is closed at the end of this statement and nothing holds
        // the file when the next round writes to it.
        ASSERT_TRUE(open_library_db(t.path()));
        auto aside = set_aside_files(t.path());
        ASSERT_EQ(aside.size(), 1u) << round;
        EXPECT_EQ(test_support::read_text(aside[0]), "damaged " + std::to_string(round));
    }
}

TEST(LibraryStore, AFolderThatCannotHoldTheFileLeavesNoStore) {
    test_support::TempFolder t;
    // A file where the cache folder should be: nothing can be made below it, whoever runs the test.
    test_support::write_text(t / "cache", "file");
    EXPECT_EQ(open_library_db(t / "cache"), nullptr);
}

TEST(LibraryStore, ADatabaseLockedByAnotherProgramIsSetAside) {
    test_support::TempFolder t;
    std::string db = t / "library.sqlite";
    sql(db, "CREATE TABLE keep (x); INSERT INTO keep VALUES (42);");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    // Keeps the lock for as long as the store is being opened, so waiting cannot help.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The opener waits out its busy time-out (5 s), then works from a fresh file.
    auto store = open_library_db(t.path());
    // The lock is given up and the connection closed before the first ASSERT, which could
    // otherwise leave the test with both still open.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(store);
    auto aside = set_aside_files(t.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(rewrite_source(*store, "s", "/r", {item("/r/a.mp4")}));
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open(aside[0].c_str(), &check), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(check, "SELECT x FROM keep", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The row shows that the other program's data moved along with the renamed file and can still
    // be read.
    EXPECT_EQ(sqlite3_column_int(st, 0), 42);
    sqlite3_finalize(st);
    sqlite3_close(check);
}

}  // namespace

namespace {

// Writes rewrite after rewrite of two alternating sets until killed, telling the parent after each.
[[noreturn]] void rewrite_forever(const std::string& cache, int tell) {
    // Runs in the forked child, so it leaves by _exit: a return would run the parent's test code
    // and clean-up a second time, the temporary folder included. The codes 2, 3 and 4 tell a
    // failed open, rewrite and write apart.
    auto store = open_library_db(cache);
    if (!store) _exit(2);
    for (int round = 0;; ++round) {
        std::vector<LibraryItem> items;
        // Each round replaces all the ids of the round before, so a half-done rewrite would show
        // both letters.
        char set = round % 2 ? 'b' : 'a';
        for (int i = 0; i < 5000; ++i) items.push_back(item("/r/" + std::string(1, set) + std::to_string(i) + ".mp4"));
        if (!rewrite_source(*store, "s", "/r", items)) _exit(3);
        char one = 1;
        if (::write(tell, &one, 1) != 1) _exit(4);
    }
}

TEST(LibraryStore, AKillDuringTheRewriteLeavesTheOldRowsOrTheNew) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        test_support::TempFolder t;
        int pipefd[2];
        // Made before the fork, so that both processes hold the same pipe.
        ASSERT_EQ(::pipe(pipefd), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipefd[0]);
            rewrite_forever(t.path(), pipefd[1]);
        }
        ::close(pipefd[1]);
        // Let a few rewrites finish, then kill the writer wherever it is.
        char byte;
        // Waits for 2, 3 and then 4 finished rewrites, so the kill falls at a different point of
        // the work. The parent has closed its own writing end, so if the child ends early, read
        // gives 0 and the test fails instead of waiting for ever.
        for (int done = 0; done < 2 + attempt; ++done) ASSERT_EQ(::read(pipefd[0], &byte, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipefd[0]);
        // The first open after the kill, when SQLite has to drop whatever the writer had not
        // committed.
        auto store = open_library_db(t.path());
        ASSERT_TRUE(store);
        auto rows = read_cached_items(*store, "s", "/r");
        ASSERT_TRUE(rows);
        // Either set has exactly 5000 rows, so a smaller or larger number means a rewrite was only
        // partly kept.
        ASSERT_EQ(rows->size(), 5000u);
        // In an id such as /r/a17.mp4 the character at index 3 is the letter of the set. One of
        // the two must hold for every row; which one depends on when the kill came.
        char set = (*rows)[0].id[3];
        for (const auto& r : *rows) ASSERT_EQ(r.id[3], set);
    }
}

}  // namespace
