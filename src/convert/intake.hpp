// Work entering the conversion queue: each planned job's identity, sizes, side files and steps
// checked, its inputs gathered, its output folder and a free output name chosen, and the whole
// batch appended at once, or nothing of it when any job is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/plan.hpp"
#include "convert/queue.hpp"
#include "core/error.hpp"
#include "core/ipc.hpp"
#include "core/scope.hpp"

namespace mirvane_lib::convert {

struct FileIn {
    std::string name;
    std::optional<std::string> text;
    std::optional<std::string> copy_from;
};

struct ConvertJobIn {
    std::string id;
    std::string name;
    std::vector<StepIn> steps;
    std::optional<std::vector<StepIn>> fallback;
    std::vector<FileIn> files;
    std::string extension;
    bool sequence = false;
    std::optional<std::string> folder;
    std::string stem;
};

// The `jobs` argument read strictly (types, required keys, no key twice); the text says what is wrong.
Result<std::vector<ConvertJobIn>, std::string> read_jobs(const nlohmann::json& value,
                                                         const std::vector<std::string>& repeated);

// A list given as text, read and written again by us: every entry quoted and escaped, real files
// by their canonical paths (which join `inputs`), side files by name, numbers as numbers.
// Entries must be files outside the data folder's own (`data_dir`, canonical); an entry whose path
// holds '%' is named by its link in `links` (refused without it).
Result<std::string> rewrite_ffconcat(std::string_view text, const Scope& scope, std::vector<std::string>& inputs,
                                     std::string_view data_dir = {}, std::vector<PlanFile>* links = nullptr);

// Checks every job and appends the batch; answers the views of the added jobs.
Result<std::vector<queue::ConvertJobView>> convert_add(Services& app, queue::Queue& queue, const Scope& scope,
                                                      const std::vector<ConvertJobIn>& jobs);

}  // namespace mirvane_lib::convert
