// The library query: filters a source's in-memory items by kind, folder and search words, sorts
// them and answers one page with a cursor for the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ipc.hpp"
#include "library/item.hpp"

namespace mirvane_lib::library {

struct SourceState;

enum class LibrarySort { newest, oldest, name, name_desc, largest, smallest, longest };
std::optional<LibrarySort> sort_from_text(std::string_view text);

struct Query {
    std::optional<std::string> search;
    std::optional<std::vector<MediaKind>> kinds;
    LibrarySort sort = LibrarySort::newest;
    std::optional<std::string> cursor;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> folder;
    std::optional<bool> recursive;
    std::optional<std::string> album;
};

// Reads the query argument as the argument reader does: a wrong type, a repeated member or an
// unknown kind or sort fails with the reader's text. `repeated` are the repeated keys' pointers
// relative to the query object.
Result<Query, TextAnswer> read_query(const Invocation& inv, const nlohmann::json& value,
                                     const std::vector<std::string>& repeated);

struct LibraryPage {
    std::vector<LibraryItem> items;
    std::optional<std::string> next_cursor;
    std::optional<std::uint64_t> total;
    bool complete = false;
};
nlohmann::ordered_json to_json(const LibraryPage& page);

std::uint64_t read_cursor(const std::optional<std::string>& cursor);

// Filter, sort and page over the source's items under its read lock, then look for made
// thumbnails of the page's items at the clamped height.
LibraryPage run_query(const SourceState& source, const Query& query, std::optional<std::uint32_t> thumb_height,
                      const std::string& cache_dir);

}  // namespace mirvane_lib::library
