/*
 * Turns a JSON query into one sorted page of library items. read_query checks the argument and
 * fills a Query; run_query filters the index under a shared lock, and take_page puts in order just
 * the slice the page needs. The cursor is a decimal offset into the ordered matches, so each
 * request filters again, and an index that changed in between can shift items across pages. While
 * an index fill is pending, first_page_from_cache may answer from the database; failing that,
 * run_query waits for the fill before it takes the lock. Thumbnails are looked up last, on the
 * page's own copies of the items, with the lock released.
 */
#include "library/query.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <shared_mutex>
#include <sys/stat.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "library/state.hpp"
#include "library/thumbs.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

// Bounds the words each item is tested against: 200 characters hold at most 100 words, single
// letters parted by single spaces.
constexpr std::size_t kSearchChars = 200;
constexpr std::uint32_t kDefaultLimit = 100;
constexpr std::uint32_t kMaxLimit = 500;

// Lowers the text first, since it is matched against the index's lowered names, then splits it on
// Unicode white space: "  Foo BAR " gives "foo" and "bar". No search, or one of white space alone,
// gives no words, which run_query takes as no filter.
std::vector<std::string> search_words(const std::optional<std::string>& search) {
    std::vector<std::string> words;
    if (!search) return words;
    std::string lower = lower_text(first_chars(*search, kSearchChars));
    std::string word;
    const auto* s = reinterpret_cast<const std::uint8_t*>(lower.data());
    int32_t length = static_cast<int32_t>(lower.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT moves i past the character and sets c negative for ill-formed bytes; these stay
        // part of the word instead of splitting it.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is built in it.
            word.clear();
        } else {
            word.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    // The last word has no white space after it to push it.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// "/trips/2020/" becomes "trips/2020", and "/" becomes the empty string, which run_query treats as
// the root folder.
std::string strip_slashes(std::string_view f) {
    while (!f.empty() && f.front() == '/') f.remove_prefix(1);
    while (!f.empty() && f.back() == '/') f.remove_suffix(1);
    return std::string(f);
}

// Points at items and names owned elsewhere, so that ordering swaps two pointers instead of whole
// items. Both owners must stay unchanged for as long as a Kept is used.
struct Kept {
    const LibraryItem* item;
    const std::string* lower_name;  // into the index, held for the whole query
};

// The creation date wins over the modification date. An item with neither counts as 0, so it comes
// after all positive dates in newest and ahead of them in oldest.
std::int64_t date_of(const LibraryItem& item) {
    if (item.created) return *item.created;
    if (item.modified) return *item.modified;
    return 0;
}

// IEEE 754 totalOrder as an unsigned key.
std::uint64_t total_order_key(double d) {
    auto u = std::bit_cast<std::uint64_t>(d);
    // Inverting a negative number reverses its order and clears the top bit; other numbers get the
    // top bit set and so land above. -1.0 goes from 0xBFF0000000000000 to 0x400FFFFFFFFFFFFF, and
    // 1.0 from 0x3FF0000000000000 to 0xBFF0000000000000. NaN gets a fixed place too, where a plain
    // < on doubles would break the strict order that sorting needs.
    return (u >> 63) ? ~u : (u | (1ULL << 63));
}

// Compares lowered names byte by byte and falls back on the id, so two items with the same name
// still have a fixed order from page to page.
int name_order(const Kept& a, const Kept& b) {
    if (int c = a.lower_name->compare(*b.lower_name); c != 0) return c < 0 ? -1 : 1;
    if (int c = a.item->id.compare(b.item->id); c != 0) return c < 0 ? -1 : 1;
    return 0;
}

// Must stay a strict order, false for an item against itself, as std::sort and std::nth_element
// require. Ties on the main value fall to name_order ascending, also in the descending orders by
// date, size and duration.
bool before(LibrarySort sort, const Kept& a, const Kept& b) {
    const LibraryItem& x = *a.item;
    const LibraryItem& y = *b.item;
    switch (sort) {
    case LibrarySort::newest:
    case LibrarySort::oldest: {
        auto dx = date_of(x), dy = date_of(y);
        if (dx != dy) return sort == LibrarySort::newest ? dx > dy : dx < dy;
        return name_order(a, b) < 0;
    }
    case LibrarySort::name: return name_order(a, b) < 0;
    // The exact mirror of name: the id tie-break is reversed as well.
    case LibrarySort::name_desc: return name_order(a, b) > 0;
    case LibrarySort::largest:
        // Items of unknown size go last here and first in smallest, as if smaller than 0 bytes.
        // Once both sides agree on having a size, testing x alone is enough to read both.
        if (x.size.has_value() != y.size.has_value()) return x.size.has_value();
        if (x.size && *x.size != *y.size) return *x.size > *y.size;
        return name_order(a, b) < 0;
    case LibrarySort::smallest:
        if (x.size.has_value() != y.size.has_value()) return !x.size.has_value();
        if (x.size && *x.size != *y.size) return *x.size < *y.size;
        return name_order(a, b) < 0;
    case LibrarySort::longest: {
        // A missing duration counts as 0.0, so photos, for instance, mix with zero-length items
        // and are ordered by name.
        auto kx = total_order_key(x.duration.value_or(0.0)), ky = total_order_key(y.duration.value_or(0.0));
        if (kx != ky) return kx > ky;
        return name_order(a, b) < 0;
    }
    }
    return false;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Matching is exact and case-sensitive; read_query turns no value into its error for an unknown
// sort.
std::optional<LibrarySort> sort_from_text(std::string_view text) {
    if (text == "newest") return LibrarySort::newest;
    if (text == "oldest") return LibrarySort::oldest;
    if (text == "name") return LibrarySort::name;
    if (text == "nameDesc") return LibrarySort::name_desc;
    if (text == "largest") return LibrarySort::largest;
    if (text == "smallest") return LibrarySort::smallest;
    if (text == "longest") return LibrarySort::longest;
    return std::nullopt;
}

// Members are read in a fixed order and the first bad one ends the reading, so one error is
// reported even when several members are wrong. Unknown members are ignored.
Result<Query, TextAnswer> read_query(const Invocation& inv, const nlohmann::json& value,
                                     const std::vector<std::string>& repeated) {
    auto bad = [&](const std::string& why) {
        return TextAnswer{"invalid args `query` for command `" + inv.command + "`: " + why};
    };
    if (!value.is_object()) return bad(std::string("expected an object, got ") + value.type_name());
    // A parsed object holds one value per key, so repeats have to come in separately. "/sort"
    // fails here, while "/x/sort" has a second slash, lies deeper and is let through.
    for (const auto& pointer : repeated) {
        // A key given twice directly in the query object.
        if (pointer.size() > 1 && pointer.find('/', 1) == std::string::npos)
            return bad("duplicate field `" + pointer.substr(1) + "`");
    }
    Query q;
    // Returns the error, so no value means success. An absent or null member leaves `out` as it
    // was.
    auto text = [&](const char* key, std::optional<std::string>& out) -> std::optional<TextAnswer> {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) return bad(std::string("`") + key + "`: expected a string, got " + it->type_name());
        out = it->get<std::string>();
        return std::nullopt;
    };
    if (auto e = text("search", q.search)) return *e;
    if (auto it = value.find("kinds"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) return bad(std::string("`kinds`: expected an array, got ") + it->type_name());
        std::vector<MediaKind> kinds;
        for (const auto& k : *it) {
            auto kind = k.is_string() ? kind_from_text(k.get<std::string>()) : std::nullopt;
            if (!kind) return bad("`kinds`: unknown variant, expected one of `photo`, `video`, `audio`");
            kinds.push_back(*kind);
        }
        q.kinds = std::move(kinds);
    }
    // Unlike the other members, a null sort is an error, because Query's sort is not optional;
    // leaving the member out keeps newest.
    if (auto it = value.find("sort"); it != value.end()) {
        auto sort = it->is_string() ? sort_from_text(it->get<std::string>()) : std::nullopt;
        if (!sort)
            return bad(
                "`sort`: unknown variant, expected one of `newest`, `oldest`, `name`, `nameDesc`, `largest`, "
                "`smallest`, `longest`");
        q.sort = *sort;
    }
    if (auto e = text("cursor", q.cursor)) return *e;
    if (auto it = value.find("limit"); it != value.end() && !it->is_null()) {
        auto limit = arg_value<std::uint32_t>(inv, "query", *it);
        if (!limit.ok()) return std::move(limit).error();
        q.limit = limit.value();
    }
    if (auto e = text("folder", q.folder)) return *e;
    if (auto it = value.find("recursive"); it != value.end() && !it->is_null()) {
        if (!it->is_boolean()) return bad(std::string("`recursive`: expected a boolean, got ") + it->type_name());
        q.recursive = it->get<bool>();
    }
    if (auto e = text("album", q.album)) return *e;
    return q;
}

// A missing nextCursor tells the caller that this is the last page; absent values are left out,
// not written as null.
nlohmann::ordered_json to_json(const LibraryPage& page) {
    nlohmann::ordered_json j;
    auto items = nlohmann::ordered_json::array();
    for (const auto& item : page.items) items.push_back(to_json(item));
    j["items"] = std::move(items);
    if (page.next_cursor) j["nextCursor"] = *page.next_cursor;
    if (page.total) j["total"] = *page.total;
    j["complete"] = page.complete;
    return j;
}

// An unusable cursor means the first page, not an error. "+40" gives 40, with the plus dropped
// because from_chars does not take one; "-1", "4x" and 18446744073709551616, one past the largest
// value, all give 0.
std::uint64_t read_cursor(const std::optional<std::string>& cursor) {
    if (!cursor) return 0;
    std::string_view c = *cursor;
    if (!c.empty() && c.front() == '+') c.remove_prefix(1);
    if (c.empty()) return 0;
    for (char ch : c)
        if (ch < '0' || ch > '9') return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), value);
    if (ec != std::errc() || end != c.data() + c.size()) return 0;
    return value;
}

namespace {

// No limit gives 100, 900 gives 500 and 0 gives 1. A page of 0 items would hand back its own
// offset as the next cursor, and paging would never advance.
std::uint64_t page_limit(const Query& query) {
    return !query.limit ? kDefaultLimit : *query.limit == 0 ? 1 : std::min(*query.limit, kMaxLimit);
}

// Puts the items at [offset, offset + limit) of `kept` in the query's order into the page.
void take_page(std::vector<Kept>& kept, LibrarySort sort, std::uint64_t offset, std::uint64_t limit, LibraryPage& page) {
    std::uint64_t total = kept.size();
    offset = std::min(offset, total);
    std::uint64_t end = std::min(total, offset + limit);
    // Every order ends in the id, which no two items share, so the order is total: selecting
    // the page's items and sorting only them gives the same page as a full stable sort.
    auto less = [&](const Kept& a, const Kept& b) { return before(sort, a, b); };
    auto at = [&](std::uint64_t i) { return kept.begin() + static_cast<std::ptrdiff_t>(i); };
    // With 1000 matches, offset 200 and limit 100, this moves the first 300 to the front, the next
    // line moves the first 200 of those ahead of the page, and the sort then touches only 100. The
    // guards skip a selection that would have nothing to part.
    if (end < total) std::nth_element(kept.begin(), at(end), kept.end(), less);
    if (offset > 0 && offset < end) std::nth_element(kept.begin(), at(offset), at(end), less);
    std::sort(at(offset), at(end), less);
    for (std::uint64_t i = offset; i < end; ++i) page.items.push_back(*kept[i].item);
}

// A warm start's first page while the cached rows are still being read into the index: for the
// date orders without search, folder or album, it is read from the cache's date index, and is
// the page the filled index will give. Nothing for any other query, or when the cache fails.
std::optional<LibraryPage> first_page_from_cache(const SourceState& source, const Query& query,
                                                 const std::vector<std::string>& words) {
    bool newest = query.sort == LibrarySort::newest;
    if (!source.store || (!newest && query.sort != LibrarySort::oldest) || !words.empty() || query.folder ||
        query.album || read_cursor(query.cursor) != 0)
        return std::nullopt;
    std::uint64_t limit = page_limit(query);
    auto rows = read_cached_first_rows(*source.store, source.id, lossy_utf8(source.root),
                                       query.kinds.value_or(std::vector<MediaKind>{}), newest, limit);
    if (!rows) return std::nullopt;
    std::vector<std::string> lower_names;
    lower_names.reserve(rows->items.size());
    for (const auto& item : rows->items) lower_names.push_back(lower_text(item.name));
    std::vector<Kept> kept;
    kept.reserve(rows->items.size());
    // Pointers are taken only once both vectors are filled, since a growing vector would move its
    // elements.
    for (std::size_t i = 0; i < rows->items.size(); ++i) kept.push_back({&rows->items[i], &lower_names[i]});
    LibraryPage page;
    // Sorted with the same comparison as the index path, so that items with equal dates come out
    // in the same order in both.
    take_page(kept, query.sort, 0, limit, page);
    // The following request carries this non-zero cursor, so it cannot be answered from the cache
    // and waits for the index.
    if (limit < rows->total) page.next_cursor = std::to_string(limit);
    page.total = rows->total;
    page.complete = true;
    return page;
}

}  // namespace

LibraryPage run_query(const SourceState& source, const Query& query, std::optional<std::uint32_t> thumb_height_arg,
                      const std::string& cache_dir) {
    std::uint32_t h = thumb_height_arg ? thumb_height(*thumb_height_arg) : 180;
    LibraryPage page;
    auto words = search_words(query.search);
    std::optional<std::string> folder;
    if (query.folder) folder = strip_slashes(*query.folder);
    bool recursive = query.recursive.value_or(true);
    std::optional<LibraryPage> early;
    if (index_fill_pending(source.index)) {
        early = first_page_from_cache(source, query, words);
        if (!early) index_wait_filled(source.index);
    }
    if (early) {
        page = std::move(*early);
    } else {
        // Held to the end of this block, because `kept` points into the index. The three vectors
        // run in parallel: position i is the same item in each.
        std::shared_lock list(source.index.list_lock);
        page.complete = source.complete.load();
        const auto& items = source.index.items;
        const auto& lower_names = source.index.lower_names;
        const auto& lower_folders = source.index.lower_folders;
        std::vector<Kept> kept;
        kept.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const LibraryItem& item = items[i];
            if (query.kinds && !query.kinds->empty() &&
                std::find(query.kinds->begin(), query.kinds->end(), item.kind) == query.kinds->end())
                continue;
            if (folder) {
                const std::string& f = *folder;
                bool inside = item.folder == f;
                // The slash test keeps siblings out: for "trips", the folder "trips/2020" is
                // inside and "trips2" is not. The empty folder takes in everything when recursive,
                // otherwise just items directly in the root.
                if (recursive && !inside)
                    inside = f.empty() || (item.folder.size() > f.size() && item.folder.starts_with(f) &&
                                           item.folder[f.size()] == '/');
                if (!inside) continue;
            }
            const std::string& lower_name = lower_names[i];
            if (!words.empty()) {
                const std::string& lower_folder = lower_folders[i];
                // Every word must occur, but each may do so in either place: "rome 2020" finds
                // "rome.jpg" in "trips/2020".
                bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                    return lower_name.find(w) != std::string::npos || lower_folder.find(w) != std::string::npos;
                });
                if (!all) continue;
            }
            kept.push_back({&item, &lower_name});
        }
        std::uint64_t total = kept.size();
        std::uint64_t offset = std::min(read_cursor(query.cursor), total);
        std::uint64_t limit = page_limit(query);
        take_page(kept, query.sort, offset, limit, page);
        // With 950 matches, offset 800 and limit 100 give "900"; offset 900 gives no cursor, as
        // 1000 is past the end.
        if (offset + limit < total) page.next_cursor = std::to_string(offset + limit);
        page.total = total;
    }
    for (auto& item : page.items) {
        if (item.thumbnail) continue;
        std::string path = library_thumbnail_path(cache_dir, item.id, item.size.value_or(0), item.modified, h);
        if (is_regular_file(path)) item.thumbnail = lossy_utf8(path);
    }
    return page;
}

}  // namespace mirvane_lib::library
