// ffmpeg's filter-graph syntax as the checks read it, and the check against both filter tables.
#include "ffmpeg_args/filter_graph.hpp"
#include "ffmpeg_args/graph_check.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib::ffmpeg_args;

// Runs the same text through the graph parser, the option parser, the tokenizer and the graph
// check, and ignores their verdicts, so what counts is getting through without a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    if (auto graph = parse_filter_graph(input))
        for (const auto& filter : *graph) (void)filter.name.size();
    (void)parse_filter_options(input);
    std::string_view rest = input;
    for (int i = 0; i < 64 && !rest.empty(); ++i) {
        auto before = rest.size();
        (void)ffmpeg_token(rest, "[],;=:");
        // When a call takes nothing, as it may at a leading delimiter, dropping one byte keeps the
        // remaining turns from repeating at the same place.
        if (rest.size() == before) rest.remove_prefix(1);
    }
    for (Table table : {Table::exporting, Table::conversion}) {
        GraphRules rules{.side_file_ok = [](std::string_view name) { return name.ends_with(".cube"); }, .table = table};
        (void)check_graph(input, rules);
    }
    return 0;
}
