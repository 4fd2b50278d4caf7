// ffmpeg's filter-graph text read the way ffmpeg 5.1 itself reads it: labels, filter names and
// options, with its quoting and backslash escapes undone at both levels (the graph, then each
// filter's option list). Whoever checks a graph looks at what ffmpeg will see, not at the raw text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvane_lib::ffmpeg_args {

struct FilterOption {
    std::optional<std::string> key;  // none for a positional value
    std::string value;
};

struct FilterUse {
    std::vector<std::string> inputs;  // the labels before the filter, brackets removed
    std::string name;
    std::vector<FilterOption> options;
    std::vector<std::string> outputs;
};

// ffmpeg's token reader: skips leading white space, stops at any character of `terms`, drops
// single quotes around literal runs and the backslash before an escaped character, and trims
// trailing white space that was neither quoted nor escaped. `text` moves past the token.
std::string ffmpeg_token(std::string_view& text, std::string_view terms);

// Every filter of a graph in order, or nothing when ffmpeg would not parse the text as a graph.
// A NUL byte anywhere refuses the text: ffmpeg would stop reading there, so what follows it would
// be checked here without ever being run, or the other way round.
std::optional<std::vector<FilterUse>> parse_filter_graph(std::string_view graph);

// A filter's option list split as ffmpeg splits it: "key=value" or a bare positional value,
// separated by ':', each value unescaped once more.
std::vector<FilterOption> parse_filter_options(std::string_view options);

}  // namespace mirvane_lib::ffmpeg_args
