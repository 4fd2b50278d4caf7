// The media library on a generated tree (by default 200,000 small files in 2,000 folders, one in
// ten a media file): the first scan against find over the same tree, the database rewrite against
// the sqlite3 shell importing the same rows, a warm start to the first page, query latency at
// 100,000 items and memory per 100,000 items. Prints figures and ratios.
//   bench_library [files] [folders]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/query.hpp"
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

long rss_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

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

std::string sql_text(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = argc > 1 ? std::stoul(argv[1]) : 200000;
    std::size_t folders = argc > 2 ? std::stoul(argv[2]) : 2000;
    char pattern[] = "/tmp/mirvane-bench-library-XXXXXX";
    std::string base = ::mkdtemp(pattern);
    std::string root = base + "/tree";
    std::cout << "tree: " << files << " files in " << folders << " folders, 10% media\n";
    for (std::size_t f = 0; f < folders; ++f) fs::create_directories(root + "/f" + std::to_string(f / 50) + "/g" + std::to_string(f));
    for (std::size_t i = 0; i < files; ++i) {
        std::size_t f = i % folders;
        std::string name = root + "/f" + std::to_string(f / 50) + "/g" + std::to_string(f) + "/file" + std::to_string(i) +
                           (i % 10 == 0 ? ".mp4" : ".txt");
        std::ofstream(name) << 'x';
    }

    // First scan: the walk and the index, against find listing the same media files.
    std::vector<LibraryItem> scanned;
    double scan_ms = best_of_three([&] {
        SourceState source;
        source.id = "bench";
        source.root = root;
        auto start = Clock::now();
        FolderWalker walker(root);
        std::unordered_set<std::string> seen;
        for (;;) {
            std::vector<WalkEntry> entries;
            bool done = walker.next_batch(500, entries);
            for (const auto& e : entries) {
                LibraryItem item = item_from_entry("bench", e);
                seen.insert(item.id);
                index_upsert(source.index, std::move(item));
            }
            if (done) break;
        }
        double ms = ms_since(start);
        scanned = index_snapshot(source.index);
        return ms;
    });
    double find_ms = best_of_three([&] { return run_shell("find " + root + " -type f -name '*.mp4' -printf '%s %T@ %p\\n' > /dev/null"); });
    std::printf("first scan: %.1f ms, find: %.1f ms, ratio %.2fx (goal <= 1.5x), %zu items\n", scan_ms, find_ms,
                scan_ms / find_ms, scanned.size());

    // Database rewrite against the sqlite3 shell importing the same rows in one transaction.
    std::string cache = base + "/cache";
    auto store = open_library_db(cache);
    if (!store) {
        std::cerr << "no store\n";
        return 1;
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
    double import_ms = best_of_three([&] { return run_shell("sqlite3 " + base + "/peer.sqlite < " + base + "/import.sql > /dev/null"); });
    std::printf("database rewrite: %.1f ms, sqlite3 import: %.1f ms, ratio %.2fx (goal <= 1.3x)\n", rewrite_ms, import_ms,
                rewrite_ms / import_ms);
    store.reset();

    // Warm start: open the database, read the source's rows, fill the index, answer the first page.
    double warm_ms = best_of_three([&] {
        auto start = Clock::now();
        auto warm = open_library_db(cache);
        double open_ms = ms_since(start);
        SourceState source;
        source.root = root;
        auto rows = read_cached_items(*warm, "bench", root);
        double read_ms = ms_since(start);
        if (rows) index_fill(source.index, std::move(*rows));
        auto page = run_query(source, Query{}, std::nullopt, cache);
        double ms = ms_since(start);
        std::printf("  open %.1f ms, read %.1f ms, shown %.1f ms\n", open_ms, read_ms, ms);
        if (page.items.empty()) std::cerr << "warm start showed nothing\n";
        return ms;
    });
    std::printf("warm start to first page: %.1f ms (goal < 300 ms)\n", warm_ms);

    // Query latency and memory at 100,000 items.
    long before = rss_kib();
    auto source = std::make_unique<SourceState>();
    {
        std::vector<LibraryItem> items;
        items.reserve(100000);
        for (std::size_t i = 0; i < 100000; ++i) {
            LibraryItem item = scanned[i % scanned.size()];
            item.id = "/home/user/Videos/Trips/" + std::to_string(i / 100) + "/clip " + std::to_string(i) + ".mp4";
            item.name = "clip " + std::to_string(i) + ".mp4";
            item.folder = "Trips/" + std::to_string(i / 100);
            item.created = static_cast<std::int64_t>(i * 7919 % 100003);
            items.push_back(std::move(item));
        }
        index_fill(source->index, std::move(items));
    }
    long after = rss_kib();
    const char* queries[] = {R"({})",
                             R"({"sort":"name"})",
                             R"({"search":"clip 42"})",
                             R"({"search":"trips 9","sort":"largest"})",
                             R"({"folder":"Trips/500","recursive":false})",
                             R"({"kinds":["video"],"sort":"oldest","cursor":"50000"})"};
    std::vector<double> times;
    mirvane_lib::Invocation inv{.command = "bench"};
    for (int round = 0; round < 20; ++round)
        for (const char* q : queries) {
            auto query = read_query(inv, nlohmann::json::parse(q), {});
            auto start = Clock::now();
            auto page = run_query(*source, query.value(), std::nullopt, cache);
            times.push_back(ms_since(start));
        }
    for (std::size_t q = 0; q < std::size(queries); ++q) {
        double worst = 0;
        for (std::size_t r = 0; r < 20; ++r) worst = std::max(worst, times[r * std::size(queries) + q]);
        std::printf("  worst %-60s %.2f ms\n", queries[q], worst);
    }
    std::sort(times.begin(), times.end());
    std::printf("query at 100,000 items: p50 %.2f ms, p95 %.2f ms (goal < 16 ms)\n", times[times.size() / 2],
                times[times.size() * 95 / 100]);
    std::printf("memory per 100,000 items: %.1f MiB\n", static_cast<double>(after - before) / 1024.0);

    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
