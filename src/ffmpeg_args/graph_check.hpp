// The check of one filter graph against the filter table: the graph is tokenised as ffmpeg 5.1
// tokenises it, and every filter, every option name (positional values mapped onto the names
// ffmpeg gives them) and every value must be in the table. Shared by every caller that hands
// ffmpeg a graph it did not write itself.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "ffmpeg_args/filter_table.hpp"

namespace mirvane_lib::ffmpeg_args {

enum class GraphFault {
    filter,  // not a graph, or a filter, option or value outside the table
    file,    // an option that names a file, other than a side file the caller accepts
};

struct GraphRules {
    // Whether a side-file value (already unquoted) names a file this run placed itself.
    std::function<bool(std::string_view)> side_file_ok;
    // The table of filters the graph may name.
    Table table = Table::exporting;
};

std::optional<GraphFault> check_graph(std::string_view graph, const GraphRules& rules);

}  // namespace mirvane_lib::ffmpeg_args
