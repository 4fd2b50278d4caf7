// The media library on generated trees (by default 200,000 small files in 2,000 folders, one in
// ten a media file, then 200,000 files that are all media): the first scan against find over the
// same tree, the database rewrite against the sqlite3 shell importing the same rows, the open-time
// check of the file, a warm start to the first page; then query latency at 100,000 items, with
// ASCII names and with accented and non-Latin ones, and memory per 100,000 items. Prints figures
// and ratios.
//   bench_library [files] [folders] [all]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "library/kinds.hpp"
#include "library/query.hpp"
#include "library/scan.hpp"
#include "library/state.hpp"
#include "library/store.hpp"
#include "library/walker.hpp"

using namespace mirvane_lib::library;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes the allocator holds for the program, in KiB: unlike the resident size, it does not hide
// what the index takes in memory freed by the trees before it.
long rss_kib() { return static_cast<long>(::mallinfo2().uordblks / 1024); }

double run_shell(const std::string& line) {
    auto start = Clock::now();
    if (std::system(line.c_str()) != 0) std::cerr << "failed: " << line << "\n";
    return ms_since(start);
}

// Best of three, so one hiccup of the shared machine does not decide the figure.
template <class Fn>
double best_of_three(Fn fn) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) best = std::min(best, fn());
    return best;
}

constexpr int kRounds = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The machine's load, printed beside the figures it may have disturbed.
void print_load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    std::printf("  load average: %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
}

std::string sql_text(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// One tree: made, scanned against find, written against the sqlite3 shell, opened and shown.
// Answers the items the scan found.
std::vector<LibraryItem> tree_rows(const std::string& base, const std::string& label, std::size_t files,
                                   std::size_t folders, std::size_t media_every) {
    std::string root = base + "/" + label;
    std::cout << "tree " << label << ": " << files << " files in " << folders << " folders, "
              << (media_every == 1 ? std::string("all media") : "1 in " + std::to_string(media_every) + " media")
              << "\n";
    for (std::size_t f = 0; f < folders; ++f)
        fs::create_directories(root + "/f" + std::to_string(f / 50) + "/g" + std::to_string(f));
    for (std::size_t i = 0; i < files; ++i) {
        std::size_t f = i % folders;
        std::string name = root + "/f" + std::to_string(f / 50) + "/g" + std::to_string(f) + "/file" +
                           std::to_string(i) + (i % media_every == 0 ? ".mp4" : ".txt");
        std::ofstream(name) << 'x';
    }

    // First scan: the walk into the index, as the scan does it, against find listing the same
    // media files with their size and time.
    std::vector<LibraryItem> scanned;
    std::vector<double> scans, finds, ratios;
    for (int round = 0; round < kRounds; ++round) {
        SourceState source;
        source.id = "bench";
        source.root = root;
        auto start = Clock::now();
        (void)walk_into_index(source, 500);
        scans.push_back(ms_since(start));
        if (round == 0) scanned = index_snapshot(source.index);
        finds.push_back(
            run_shell("find " + root + " -type f -name '*.mp4' -printf '%s %T@ %p\\n' > /dev/null"));
        ratios.push_back(scans.back() / finds.back());
    }
    // The same walk in its three stages, each timed: reading the tree (folders read, files
    // statted), making the items, and putting them into the index.
    std::vector<double> walks, makes, inserts;
    for (int round = 0; round < kRounds; ++round) {
        SourceState source;
        source.id = "bench";
        FolderWalker walker(root);
        std::uint32_t walk = index_begin_walk(source.index);
        std::vector<WalkEntry> entries;
        std::vector<LibraryItem> items;
        double walk_ms = 0, make_ms = 0, insert_ms = 0;
        for (bool done = false; !done;) {
            entries.clear();
            items.clear();
            auto start = Clock::now();
            done = walker.next_batch(500, entries);
            walk_ms += ms_since(start);
            start = Clock::now();
            items.reserve(entries.size());
            for (auto& entry : entries) items.push_back(item_from_entry(source.id, std::move(entry)));
            make_ms += ms_since(start);
            start = Clock::now();
            index_upsert_walked(source.index, items, walk);
            insert_ms += ms_since(start);
        }
        walks.push_back(walk_ms);
        makes.push_back(make_ms);
        inserts.push_back(insert_ms);
    }
    print_load();
    double scan_ms = median(scans), find_ms = median(finds);
    std::printf("  scan stages: tree read %.1f ms, items made %.1f ms, index %.1f ms\n", median(walks), median(makes),
                median(inserts));
    std::printf("  first scan: %.1f ms, find: %.1f ms, ratio %.2fx (median of %d rounds' ratios; goal <= 1.5x), %zu items\n",
                scan_ms, find_ms, median(ratios), kRounds, scanned.size());

    // Database rewrite against the sqlite3 shell importing the same rows in one transaction.
    std::string cache = base + "/cache-" + label;
    auto store = open_library_db(cache);
    if (!store) {
        std::cerr << "no store\n";
        std::exit(1);
    }
    double rewrite_ms = best_of_three([&] {
        auto start = Clock::now();
        rewrite_source(*store, "bench", root, scanned);
        return ms_since(start);
    });
    {
        std::ofstream sql(base + "/import.sql");
        sql << "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;\n"
               "CREATE TABLE IF NOT EXISTS items (source TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, kind INTEGER NOT NULL,"
               " size INTEGER, created INTEGER, modified INTEGER, folder TEXT NOT NULL, cloud_only INTEGER NOT NULL,"
               " duration REAL, width INTEGER, height INTEGER, PRIMARY KEY (source, id)) WITHOUT ROWID;\n"
               "BEGIN; DELETE FROM items WHERE source = 'bench';\n";
        for (const auto& i : scanned)
            sql << "INSERT OR REPLACE INTO items VALUES ('bench'," << sql_text(i.id) << "," << sql_text(i.name) << ",1,"
                << i.size.value_or(0) << "," << i.created.value_or(0) << "," << i.modified.value_or(0) << ","
                << sql_text(i.folder) << ",0,NULL,NULL,NULL);\n";
        sql << "COMMIT;\n";
    }
    std::string peer = base + "/peer-" + label + ".sqlite";
    double import_ms = best_of_three([&] { return run_shell("sqlite3 " + peer + " < " + base + "/import.sql > /dev/null"); });
    std::printf("  database rewrite: %.1f ms, sqlite3 import: %.1f ms, ratio %.2fx (goal <= 1.3x)\n", rewrite_ms,
                import_ms, rewrite_ms / import_ms);
    double check_ms = best_of_three([&] {
        auto start = Clock::now();
        Statement check = store->db.prepare("PRAGMA quick_check(1)");
        check.step();
        return ms_since(start);
    });
    std::printf("  whole-file check at open (%zu rows): %.1f ms\n", scanned.size(), check_ms);
    store.reset();

    // Warm start: open the database and answer the first page, as a warm start does, from the
    // cache's date index; then read every row and fill the index, as the scan's thread does after
    // it, and check that the filled index answers the same page.
    std::vector<double> warms;
    for (int round = 0; round < kRounds; ++round) warms.push_back([&] {
        auto start = Clock::now();
        auto warm = open_library_db(cache);
        double open_ms = ms_since(start);
        SourceState source;
        source.id = "bench";
        source.root = root;
        source.store = warm;
        index_expect_fill(source.index);
        auto page = run_query(source, Query{}, std::nullopt, cache);
        double ms = ms_since(start);
        auto rows = read_cached_items(*warm, "bench", root);
        double read_ms = ms_since(start);
        source.complete.store(rows.has_value());
        if (rows) index_fill(source.index, std::move(*rows));
        else index_fill_abandoned(source.index);
        double fill_ms = ms_since(start);
        auto filled = run_query(source, Query{}, std::nullopt, cache);
        std::printf("    open %.1f ms, shown %.1f ms; then all rows read %.1f ms, index filled %.1f ms\n", open_ms, ms,
                    read_ms, fill_ms);
        if (page.items.empty()) std::cerr << "warm start showed nothing\n";
        if (to_json(page).dump() != to_json(filled).dump()) std::cerr << "the filled index answers another page\n";
        return ms;
    }());
    print_load();
    double warm_ms = median(warms);
    std::printf("  warm start to first page: %.1f ms (goal < 300 ms)\n", warm_ms);
    return scanned;
}

// Query latency over 100,000 items named by `name_of`, in folders named by `folder_of`. Answers the
// memory the filled index took, in KiB.
template <class Name, class Folder>
long query_rows(const std::string& label, const std::vector<LibraryItem>& scanned, const std::string& cache,
                const std::vector<std::string>& queries, const Name& name_of, const Folder& folder_of) {
    long before = rss_kib();
    auto source = std::make_unique<SourceState>();
    {
        std::vector<LibraryItem> items;
        items.reserve(100000);
        for (std::size_t i = 0; i < 100000; ++i) {
            LibraryItem item = scanned[i % scanned.size()];
            item.name = name_of(i);
            item.folder = folder_of(i);
            item.id = "/home/user/Videos/" + item.folder + "/" + item.name;
            item.created = static_cast<std::int64_t>(i * 7919 % 100003);
            items.push_back(std::move(item));
        }
        index_fill(source->index, std::move(items));
    }
    long filled = rss_kib() - before;
    std::vector<double> times;
    mirvane_lib::Invocation inv{.command = "bench"};
    for (int round = 0; round < 20; ++round)
        for (const auto& q : queries) {
            auto query = read_query(inv, nlohmann::json::parse(q), {});
            auto start = Clock::now();
            auto page = run_query(*source, query.value(), std::nullopt, cache);
            times.push_back(ms_since(start));
        }
    for (std::size_t q = 0; q < queries.size(); ++q) {
        double worst = 0;
        for (std::size_t r = 0; r < 20; ++r) worst = std::max(worst, times[r * queries.size() + q]);
        std::printf("  worst %-60s %.2f ms\n", queries[q].c_str(), worst);
    }
    std::sort(times.begin(), times.end());
    std::printf("query at 100,000 items, %s: p50 %.2f ms, p95 %.2f ms (goal < 16 ms)\n", label.c_str(),
                times[times.size() / 2], times[times.size() * 95 / 100]);
    return filled;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = argc > 1 ? std::stoul(argv[1]) : 200000;
    std::size_t folders = argc > 2 ? std::stoul(argv[2]) : 2000;
    char pattern[] = "/tmp/mirvane-bench-library-XXXXXX";
    std::string base = ::mkdtemp(pattern);
    std::string cache = base + "/cache-query";

    // "all": only the tree whose files are all media, for looking at the scan and the warm start.
    bool all_only = argc > 3 && std::string(argv[3]) == "all";
    if (all_only) {
        (void)tree_rows(base, "all", files, folders, 1);
        std::error_code ec;
        fs::remove_all(base, ec);
        return 0;
    }
    auto scanned = tree_rows(base, "tenth", files, folders, 10);
    fs::remove_all(base + "/tenth");
    (void)tree_rows(base, "all", files, folders, 1);
    fs::remove_all(base + "/all");

    // Query latency and memory at 100,000 items.
    long memory = query_rows(
        "ASCII names", scanned, cache,
        {R"({})", R"({"sort":"name"})", R"({"search":"clip 42"})", R"({"search":"trips 9","sort":"largest"})",
         R"({"folder":"Trips/500","recursive":false})", R"({"kinds":["video"],"sort":"oldest","cursor":"50000"})"},
        [](std::size_t i) { return "clip " + std::to_string(i) + ".mp4"; },
        [](std::size_t i) { return "Trips/" + std::to_string(i / 100); });
    static const char* const kWords[] = {"Été à Montréal", "東京の夜景", "Москва зимой", "Ελλάδα καλοκαίρι",
                                         "Café crème", "서울 거리", "Über den Wolken", "Ñandú en Córdoba"};
    static const char* const kPlaces[] = {"Voyages/Québec", "旅行/京都", "Поездки/Сибирь", "Ταξίδια/Κρήτη"};
    query_rows(
        "accented and non-Latin names", scanned, cache,
        {R"({})", R"({"sort":"name"})", R"({"search":"été"})", R"({"search":"москва 12","sort":"largest"})",
         R"({"search":"京都"})", R"({"folder":"Voyages/Québec/7","recursive":false})",
         R"({"kinds":["video"],"sort":"nameDesc","cursor":"50000"})"},
        [](std::size_t i) { return std::string(kWords[i % 8]) + " " + std::to_string(i) + ".mp4"; },
        [](std::size_t i) { return std::string(kPlaces[i % 4]) + "/" + std::to_string(i / 1000); });
    std::printf("memory per 100,000 items: %.1f MiB\n", static_cast<double>(memory) / 1024.0);

    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
