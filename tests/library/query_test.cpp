// The library query against a fixture index: filters, search, sorting and paging as tables.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "library/query.hpp"
#include "library/state.hpp"
#include "library/store.hpp"
#include "library/thumbs.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::library;

// Builds small indexes in memory, sends queries through the same JSON reader a command uses, and
// compares the names, totals and cursors of the pages that come back. An item's id is made from
// the root /r, its folder and its name, so equal names in different folders stay distinct rows.
// The index is filled before a query runs, except in the warm-start test, which marks the fill as
// expected and checks which questions are answered from the database and which wait.
LibraryItem item(std::string name, std::string folder = "", MediaKind kind = MediaKind::photo) {
    std::string id = "/r/" + (folder.empty() ? "" : folder + "/") + name;
    // The id is already built from both strings, so they can be moved from here.
    return LibraryItem{.id = id, .source = "s", .name = std::move(name), .kind = kind, .folder = std::move(folder)};
}

// Keeps the page's order, so a comparison checks the sorting along with the filter.
std::vector<std::string> names(const LibraryPage& page) {
    std::vector<std::string> out;
    for (const auto& i : page.items) out.push_back(i.name);
    return out;
}

Query parse(const nlohmann::json& j) {
    Invocation inv{.command = "library_query"};
    auto q = read_query(inv, j, {});
    // The error is looked at only on failure. EXPECT does not leave the function, so a refused
    // query is reported here and the test goes on with a default one.
    EXPECT_TRUE(q.ok()) << (q.ok() ? "" : q.error().text);
    return q.ok() ? q.value() : Query{};
}

TEST(LibraryQuery, FiltersBySearchFolderAndKind) {
    SourceState s;
    s.root = "/r";
    // Trips/2024x is there to catch a folder filter that compares text only: it begins with
    // Trips/2024 but is not inside it. Day 1 is inside, and tells a recursive query from a flat
    // one.
    std::vector<LibraryItem> items = {
        item("beach.jpg", "Trips/2024"),        item("day.mp4", "Trips/2024/Day 1", MediaKind::video),
        item("x.jpg", "Trips/2024x"),           item("root.mp3", "", MediaKind::audio),
        item("Été plage.png", "Vacances"),
    };
    index_fill(s.index, items);
    struct Case {
        nlohmann::json query;
        // Every row sorts by name to make the expected order definite. The words of a search must
        // all be found, but may be spread over name and folder: "BEACH 2024" takes beach from the
        // name and 2024 from the folder. Slashes around a folder are ignored, and an empty list of
        // kinds filters nothing.
        std::vector<std::string> expected;
    } cases[] = {
        {{{"sort", "name"}}, {"beach.jpg", "day.mp4", "root.mp3", "x.jpg", "Été plage.png"}},
        {{{"sort", "name"}, {"folder", "/Trips/2024/"}}, {"beach.jpg", "day.mp4"}},
        {{{"sort", "name"}, {"folder", "Trips/2024"}, {"recursive", false}}, {"beach.jpg"}},
        {{{"sort", "name"}, {"folder", ""}, {"recursive", false}}, {"root.mp3"}},
        {{{"sort", "name"}, {"folder", "/"}}, {"beach.jpg", "day.mp4", "root.mp3", "x.jpg", "Été plage.png"}},
        {{{"sort", "name"}, {"search", "BEACH 2024"}}, {"beach.jpg"}},
        {{{"sort", "name"}, {"search", " \t "}}, {"beach.jpg", "day.mp4", "root.mp3", "x.jpg", "Été plage.png"}},
        {{{"sort", "name"}, {"search", "ÉTÉ"}}, {"Été plage.png"}},
        {{{"sort", "name"}, {"kinds", nlohmann::json::array()}}, {"beach.jpg", "day.mp4", "root.mp3", "x.jpg", "Été plage.png"}},
        {{{"sort", "name"}, {"kinds", {"video", "audio"}}}, {"day.mp4", "root.mp3"}},
        {{{"sort", "name"}, {"search", std::string(200, 'z') + "beach"}}, {}},
        {{{"sort", "name"}, {"search", std::string(199, ' ') + "beach"}}, {"beach.jpg"}},
    };
    for (const auto& c : cases) {
        auto page = run_query(s, parse(c.query), std::nullopt, "/nonexistent");
        EXPECT_EQ(names(page), c.expected) << c.query.dump();
        EXPECT_EQ(page.total, c.expected.size());
    }
}

TEST(LibraryQuery, SortsByEachOrderWithNameTieBreaks) {
    SourceState s;
    // Dated 5, since the creation time goes before the modification time of 100. That makes it tie
    // with A.jpg, which has only a modification time of 5.
    auto a = item("a.jpg");
    a.created = 5;
    a.modified = 100;
    a.size = 10;
    auto A = item("A.jpg", "z");
    A.modified = 5;
    auto b = item("b.mp4", "", MediaKind::video);
    b.modified = 50;
    b.size = 30;
    b.duration = 2;
    // Has no date, and a missing value counts as the lowest: this item is last in newest and first
    // in oldest. In the same way A.jpg, which has no size, opens smallest and closes largest.
    auto c = item("c.mp4", "", MediaKind::video);
    c.size = 20;
    c.duration = 0.5;
    index_fill(s.index, {a, A, b, c});
    struct Case {
        // The tie between a.jpg and A.jpg falls back to the id and comes out the same way in
        // newest and oldest; only nameDesc turns it round.
        const char* sort;
        std::vector<std::string> expected;
    } cases[] = {
        {"newest", {"b.mp4", "a.jpg", "A.jpg", "c.mp4"}},  // a is dated by its creation time
        {"oldest", {"c.mp4", "a.jpg", "A.jpg", "b.mp4"}},
        {"name", {"a.jpg", "A.jpg", "b.mp4", "c.mp4"}},    // ids /r/a.jpg < /r/z/A.jpg
        {"nameDesc", {"c.mp4", "b.mp4", "A.jpg", "a.jpg"}},
        {"largest", {"b.mp4", "c.mp4", "a.jpg", "A.jpg"}},
        {"smallest", {"A.jpg", "a.jpg", "c.mp4", "b.mp4"}},
        {"longest", {"b.mp4", "c.mp4", "a.jpg", "A.jpg"}},
    };
    for (const auto& cs : cases) EXPECT_EQ(names(run_query(s, parse({{"sort", cs.sort}}), std::nullopt, "/x")), cs.expected) << cs.sort;
    // With no sort given, newest first.
    EXPECT_EQ(names(run_query(s, parse(nlohmann::json::object()), std::nullopt, "/x")).front(), "b.mp4");
}

// A cursor is the decimal offset of the next row, and the next one is the offset plus the rows
// given: 100 + 100 = 200. From 200 the last 50 rows reach the total of 250, so no cursor follows.
// A cursor that cannot be read starts at the first row instead of failing, and a limit of 0 is
// raised to 1.
TEST(LibraryQuery, PagesByCursorAndLimit) {
    SourceState s;
    std::vector<LibraryItem> items;
    for (int i = 0; i < 250; ++i) {
        char name[16];
        // Three digits with leading zeros make the order by name the order by number, so a row's
        // name tells its offset.
        std::snprintf(name, sizeof name, "%03d.jpg", i);
        items.push_back(item(name));
    }
    index_fill(s.index, items);
    struct Case {
        nlohmann::json query;
        std::size_t count;
        std::string first;
        std::optional<std::string> next;
    } cases[] = {
        {{{"sort", "name"}, {"limit", 100}}, 100, "000.jpg", "100"},
        {{{"sort", "name"}, {"limit", 100}, {"cursor", "100"}}, 100, "100.jpg", "200"},
        {{{"sort", "name"}, {"limit", 100}, {"cursor", "200"}}, 50, "200.jpg", std::nullopt},
        {{{"sort", "name"}, {"cursor", "+20"}}, 100, "020.jpg", "120"},
        {{{"sort", "name"}, {"cursor", "abc"}}, 100, "000.jpg", "100"},
        {{{"sort", "name"}, {"cursor", "-3"}}, 100, "000.jpg", "100"},
        {{{"sort", "name"}, {"cursor", ""}}, 100, "000.jpg", "100"},
        {{{"sort", "name"}, {"cursor", "+"}}, 100, "000.jpg", "100"},
        {{{"sort", "name"}, {"cursor", "99999999999999999999999"}}, 100, "000.jpg", "100"},
        {{{"sort", "name"}, {"limit", 0}}, 1, "000.jpg", "1"},
        {{{"sort", "name"}, {"limit", 1000}}, 250, "000.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        auto page = run_query(s, parse(c.query), std::nullopt, "/x");
        // Has to be an ASSERT: front() below must not be called on an empty page.
        ASSERT_EQ(page.items.size(), c.count) << c.query.dump();
        EXPECT_EQ(page.items.front().name, c.first) << c.query.dump();
        EXPECT_EQ(page.next_cursor, c.next) << c.query.dump();
        EXPECT_EQ(page.total, 250u);
    }
    // An offset past the end is no error. The page is empty but still tells the full total, and
    // its JSON leaves out the cursor.
    auto beyond = run_query(s, parse({{"cursor", "900"}}), std::nullopt, "/x");
    EXPECT_TRUE(beyond.items.empty());
    EXPECT_EQ(beyond.total, 250u);
    EXPECT_FALSE(beyond.next_cursor);
    EXPECT_EQ(to_json(beyond).dump(), R"({"items":[],"total":250,"complete":false})");
}

TEST(LibraryQuery, FindsThumbnailsMadeForTheClampedHeight) {
    test_support::TempFolder cache;
    SourceState s;
    auto a = item("a.jpg");
    a.size = 3;
    a.modified = 9;
    index_fill(s.index, {a});
    // Pairs of the height asked for and the height used in the path: none gives 180, 10 is raised
    // to 48 and 5000 is lowered to 720. A query that looked under the height as asked would miss
    // the file.
    for (auto [asked, made] : {std::pair<std::optional<std::uint32_t>, std::uint32_t>{std::nullopt, 180}, {10, 48}, {5000, 720}}) {
        std::string path = library_thumbnail_path(cache.path(), a.id, 3, 9, made);
        test_support::write_text(path, "jpeg");
        auto page = run_query(s, Query{}, asked, cache.path());
        ASSERT_EQ(page.items.size(), 1u);
        EXPECT_EQ(page.items[0].thumbnail, path);
        // Leaves the cache empty for the next round, so a thumbnail found there can only be the
        // one made for that height.
        std::filesystem::remove(path);
    }
    EXPECT_EQ(library_thumbnail_path("/c", "/r/a.jpg", 3, 9, 10), library_thumbnail_path("/c", "/r/a.jpg", 3, 9, 48));
    // The modification time is part of the path, so a file that has changed does not get the
    // thumbnail of its earlier content.
    EXPECT_NE(library_thumbnail_path("/c", "/r/a.jpg", 3, 9, 48), library_thumbnail_path("/c", "/r/a.jpg", 3, 10, 48));
}

// A warm start answers its first page from the cache before the index holds the cached rows; the
// page must be the one the filled index gives, ties at the page's edge, missing dates and kind
// filters included, and every other question must wait for the fill.
TEST(LibraryQuery, AWarmStartsFirstPageFromTheCacheIsThePageOfTheFilledIndex) {
    test_support::TempFolder cache;
    auto store = open_library_db(cache.path());
    ASSERT_TRUE(store);
    static const char* const kNames[] = {"clip", "Clip", "été", "Été", "b", "A", "東京"};
    std::vector<LibraryItem> rows;
    for (int i = 0; i < 300; ++i) {
        MediaKind kind = i % 3 == 0 ? MediaKind::video : i % 3 == 1 ? MediaKind::photo : MediaKind::audio;
        // Name and number together repeat every 77 rows, which gives many ties by name; the
        // folder, numbered by row, keeps each id unique.
        auto row = item(std::string(kNames[i % 7]) + " " + std::to_string(i % 11) + ".mp4", "f" + std::to_string(i),
                        kind);
        // Seven rows share each date; some have only a modification time, some no date at all.
        std::int64_t date = 1'700'000'000'000 + (i / 7) * 1000;
        // Row 26 gets only a modification time, row 17 gets no date, and row 221, which is 13
        // times 17, takes the first branch.
        if (i % 13 == 0) row.modified = date;
        else if (i % 17 != 0) row.created = date;
        rows.push_back(std::move(row));
    }
    ASSERT_TRUE(rewrite_source(*store, "s", "/r", rows));

    // The reference: it is filled from the same cached rows that a starting source reads, so a
    // difference in an answer comes from the way it was reached.
    auto filled = std::make_unique<SourceState>();
    filled->id = "s";
    filled->root = "/r";
    filled->complete = true;
    index_fill(filled->index, *read_cached_items(*store, "s", "/r"));
    // Makes a source as it stands at a warm start: the store is there, and the index knows that a
    // fill is coming but holds no rows.
    auto starting = [&] {
        auto source = std::make_unique<SourceState>();
        source->id = "s";
        source->root = "/r";
        source->store = store;
        index_expect_fill(source->index);
        return source;
    };
    // Compares the JSON of the page, so the total and the next cursor must agree as well as the
    // items.
    auto answer = [&](const SourceState& source, const nlohmann::json& q) {
        return to_json(run_query(source, parse(q), std::nullopt, "/nonexistent")).dump();
    };

    // Each of these is answered while the fill is still to come.
    for (const nlohmann::json& q : {
             nlohmann::json::object(), {{"sort", "oldest"}}, {{"limit", 5}}, {{"limit", 0}}, {{"limit", 15}},
             {{"limit", 500}}, {{"kinds", {"video"}}}, {{"kinds", nlohmann::json::array()}, {"limit", 8}},
             {{"kinds", {"audio", "photo"}}, {"sort", "oldest"}, {"limit", 13}}, {{"cursor", "0"}, {"limit", 3}}}) {
        // Declared before the future, so it is destroyed after it: the thread may still be using
        // the source.
        auto source = starting();
        // Runs on a thread of its own, so a query that wrongly waits for the fill runs into the
        // time limit below instead of hanging the test.
        auto early = std::async(std::launch::async, [&] { return answer(*source, q); });
        bool answered = early.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Needed before the ASSERT can return: the destructor of a future from std::async blocks
        // until its thread ends, and this one would wait for a fill that never comes.
        if (!answered) index_fill_abandoned(source->index);  // lets the waiting query end
        ASSERT_TRUE(answered) << q.dump() << " waited for the fill";
        EXPECT_EQ(early.get(), answer(*filled, q)) << q.dump();
        // The fill is still to come, so the answer cannot have been taken from a filled index.
        EXPECT_TRUE(index_fill_pending(source->index));
    }

    // Later pages, searches and the other orders wait for the fill, then answer from it.
    for (const nlohmann::json& q : {nlohmann::json{{"cursor", "100"}}, {{"search", "été 3"}}, {{"sort", "name"}},
                                    {{"folder", "f12"}}, {{"sort", "largest"}, {"limit", 4}}}) {
        auto source = starting();
        auto later = std::async(std::launch::async, [&] {
            // Counting waits for the fill too. Without that, a thread that ran ahead of it would
            // report 0 rather than 300.
            std::size_t count = index_count(source->index);
            return std::to_string(count) + " " + answer(*source, q);
        });
        // Set before the fill, since the fill is what lets the waiting query go on to make its
        // page.
        source->complete = true;
        index_fill(source->index, *read_cached_items(*store, "s", "/r"));
        EXPECT_EQ(later.get(), "300 " + answer(*filled, q)) << q.dump();
    }
}

TEST(LibraryQuery, RefusesWrongTypesRepeatsAndUnknownTexts) {
    Invocation inv{.command = "library_query"};
    // 4294967296 is one more than 32 bits hold. A null sort is refused, although a null search or
    // cursor is accepted below.
    const nlohmann::json refused[] = {
        {{"kinds", {"movie"}}}, {{"sort", "biggest"}}, {{"sort", nullptr}}, {{"limit", -1}},
        {{"limit", 4294967296}}, {{"search", 3}},     {{"recursive", "yes"}}, "text",
    };
    for (const auto& q : refused) EXPECT_FALSE(read_query(inv, q, {}).ok()) << q.dump();
    // A parsed object holds one value for each key, so a repeated member cannot be seen in it. The
    // reader is told of repeats by their paths in the last argument, and refuses the query even
    // though its value is sound.
    EXPECT_FALSE(read_query(inv, nlohmann::json::object({{"search", "a"}}), {"/search"}).ok());
    auto accepted = read_query(inv, {{"search", nullptr}, {"cursor", nullptr}, {"album", "x"}, {"other", 1}}, {});
    EXPECT_TRUE(accepted.ok());
}

}  // namespace
