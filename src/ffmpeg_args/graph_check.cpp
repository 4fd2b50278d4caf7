#include "ffmpeg_args/graph_check.hpp"

#include <algorithm>
#include <array>

#include "ffmpeg_args/filter_graph.hpp"
#include "ffmpeg_args/filter_table.hpp"

namespace mirvane_lib::ffmpeg_args {

namespace {

// Option names that make some ffmpeg filter read or write a file. None of them is in the table
// except as a side file; naming one elsewhere is told apart so the refusal says "file".
constexpr std::array<std::string_view, 16> file_option_names = {
    "file",   "filename", "psfile", "plot",   "debug_kdtree", "stats_file", "fontfile", "textfile",
    "fontsdir", "shader", "model",  "sofa",   "input",        "result",     "log_path", "f"};

bool names_file(std::string_view key) {
    return std::find(file_option_names.begin(), file_option_names.end(), key) != file_option_names.end();
}

}  // namespace

std::optional<GraphFault> check_graph(std::string_view graph, const GraphRules& rules) {
    auto filters = parse_filter_graph(graph);
    if (!filters) return GraphFault::filter;
    for (const auto& filter : *filters) {
        const FilterRow* row = find_filter(filter.name, rules.table);
        if (row == nullptr) return GraphFault::filter;
        std::size_t positional = 0;
        bool named_seen = false;
        for (const auto& option : filter.options) {
            std::string_view name;
            if (option.key) {
                name = *option.key;
                named_seen = true;
            } else {
                // ffmpeg itself stops mapping positional values once a name was given.
                if (named_seen || positional >= row->positional.size()) return GraphFault::filter;
                name = row->positional[positional++];
            }
            // The timeline switch every filter that supports it takes.
            if (name == "enable") {
                if (!value_has_kind(option.value, ValueKind::expression)) return GraphFault::filter;
                continue;
            }
            const OptionRow* spec = find_option(*row, name);
            if (spec == nullptr) return names_file(name) ? GraphFault::file : GraphFault::filter;
            if (spec->kind == ValueKind::side_file) {
                if (!rules.side_file_ok || !rules.side_file_ok(option.value)) return GraphFault::file;
                continue;
            }
            if (!value_has_kind(option.value, spec->kind)) return GraphFault::filter;
        }
    }
    return std::nullopt;
}

}  // namespace mirvane_lib::ffmpeg_args
