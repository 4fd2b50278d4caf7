// The back end's only reading of a project document: its id, display name, modification text and
// cloud flag, after checking that the text is a project at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib::projects {

// Projects larger than this are refused when opened, and so also when saved: a project that was
// saved can always be opened again.
inline constexpr std::size_t kMaxProjectBytes = 209'715'200;

struct ProjectSummary {
    std::string id;
    std::string name;      // at most 120 characters; "Untitled" when the document has no name
    std::string modified;  // unchanged, may be empty
    bool cloud = false;
};

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_". Folders and files are named after
// project ids, so nothing else may pass. The cloud drive checks its ids with the same rule.
Result<std::string> check_project_id(std::string_view text);

// A JSON object with a valid string `id`, a non-negative integer `version` and a `tracks` array.
Result<ProjectSummary> read_project_summary(std::string_view text);
// The same for a document already parsed (a failed parse is discarded).
Result<ProjectSummary> summary_of_document(const nlohmann::json& doc);

}  // namespace mirvane_lib::projects
