// Opening a project (its text, its missing media, its files made reachable through the scope) and
// proposing a free file for a new one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "projects/summary.hpp"
#include "core/scope.hpp"

namespace mirvane_lib::projects {

struct OpenedProject {
    std::string path;  // resolved, as text
    std::string json;  // the file's text, unchanged
    std::vector<std::string> missing;
};
// Moves the (possibly 200 MiB) text into the answer.
nlohmann::ordered_json to_json(OpenedProject&& opened);

// An opened file's bytes, checked: at most 200 MiB, UTF-8, and a project summary. The parsed
// document is kept for the asset walk, so the text is parsed once.
struct CheckedProject {
    ProjectSummary summary;
    nlohmann::json doc;
};
Result<CheckedProject> check_project_bytes(std::string_view bytes);

// Allows every asset's media file (and its optimised copy when that lies in the cache folder) for
// reading, and answers the ids of the assets whose media is not there, in document order.
std::vector<std::string> allow_project_assets(Scope& scope, std::string_view project_text,
                                              const std::string& cache_dir);
std::vector<std::string> allow_project_assets(Scope& scope, const nlohmann::json& doc, const std::string& cache_dir);

// The file name stem for a new project: forbidden and control characters become "-", white space
// then dots are trimmed from both ends, "Untitled" for nothing left, at most 80 characters.
std::string sanitize_project_name(std::string_view name);

// "<stem>.mirvane" in `folder`, else "<stem> 2.mirvane", "<stem> 3.mirvane", ... : the first
// name at which nothing exists (links followed).
std::string free_project_path(const std::string& folder, const std::string& stem);

}  // namespace mirvane_lib::projects
