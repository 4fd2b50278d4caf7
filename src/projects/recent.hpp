// The recent-projects list: recent.json in the data folder, newest first, at most 30 entries, no
// two sharing a path or an id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "projects/summary.hpp"

namespace mirvane_lib::projects {

inline constexpr std::size_t kMaxRecent = 30;

struct RecentProject {
    std::string path;
    std::string id;
    std::string name;
    std::string modified;
    std::optional<std::string> thumb;
    bool cloud = false;
};

// Member order is fixed; `thumb` is left out when there is none.
nlohmann::ordered_json to_json(const RecentProject& entry);

// Never fails: a missing, unreadable or malformed file is the empty list.
std::vector<RecentProject> read_recent_projects(const std::string& data_dir);
// Parses the text of recent.json; any invalid element makes the whole list empty.
std::vector<RecentProject> parse_recent_projects(std::string_view text);
// The pretty form written to recent.json: two-space indent, no trailing newline, "[]" when empty.
std::string format_recent_projects(const std::vector<RecentProject>& list);
Result<void> write_recent_projects(const std::string& data_dir, const std::vector<RecentProject>& list);

// `thumb` is set when the project's thumbnail is a regular file (links followed).
RecentProject make_recent_entry(const std::string& project_path, const ProjectSummary& summary,
                                const std::string& cache_dir);
// Puts the entry at the head, dropping entries of the same path or id and those past the 30th.
Result<void> update_recent_projects(const std::string& data_dir, const RecentProject& entry);
// Drops every entry of exactly this path text and rewrites the file (also when nothing changed).
Result<std::vector<RecentProject>> forget_recent_project(const std::string& data_dir, const std::string& path);

}  // namespace mirvane_lib::projects
