// The filters an ffmpeg run of ours may name, each with the options it may take and the kind of
// value each option may hold: a true allow-list, one row per filter. Anything not in a row (a
// filter, an option, a positional value past the listed ones) is refused by the graph check.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace mirvane_lib::ffmpeg_args {

// What an option's value may be, once ffmpeg has undone its quoting.
enum class ValueKind {
    number,      // a decimal number, or a named constant of the option ("lin", "frame")
    word,        // a name: pixel format, channel layout, flags ("+faststart", "t+u")
    colour,      // a colour name or 0xRRGGBB, with an optional @alpha
    size,        // WxH
    rate,        // N or N/D
    expression,  // ffmpeg's expression and list texts: no quoting, no file name, no separators
    side_file,   // a file the job itself placed for this run; the caller decides which
};

struct OptionRow {
    std::string_view name;
    ValueKind kind;
};

struct FilterRow {
    std::string_view name;
    // Option names in ffmpeg 5.1's order for values given without a name; more positional
    // values than listed here are refused.
    std::vector<std::string_view> positional;
    std::vector<OptionRow> options;
};

// Which program's graphs a table serves: each names only the filters its own planner writes.
enum class Table {
    exporting,   // the export graph of a project
    conversion,  // the converter's plans
};

// The whole table, made once.
std::span<const FilterRow> filter_table(Table table = Table::exporting);
const FilterRow* find_filter(std::string_view name, Table table = Table::exporting);
const OptionRow* find_option(const FilterRow& row, std::string_view name);

// Whether a value holds the kind's shape. `side_file` values are never accepted here.
bool value_has_kind(std::string_view value, ValueKind kind);

}  // namespace mirvane_lib::ffmpeg_args
