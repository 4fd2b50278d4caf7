// Saving a project: the file the user chose, a kept copy of each save in versions/<id>/<ms>.mirvane
// in the data folder (the 20 newest stay), and the project at the head of the recent list.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "projects/recent.hpp"
#include "projects/summary.hpp"

namespace mirvane_lib::projects {

inline constexpr std::size_t kKeptVersions = 20;

std::string versions_folder(const std::string& data_dir, const std::string& project_id);

// The file work of one save, run as one blocking job after the path and the document were
// checked: `target` is the resolved path the write check returned.
Result<RecentProject> save_project_files(const std::string& target, std::string_view json,
                                         const ProjectSummary& summary, const std::string& data_dir,
                                         const std::string& cache_dir);

// Removes the oldest files with the extension "mirvane" until 20 are left; other files stay.
Result<void> prune_versions(const std::string& folder);

// Removes the temporary files that saves killed half-way left: beside each project of the recent
// list (only that project's own temporaries, never another file of the user's folder), in its
// kept copies' folder and beside the recent list. Blocking; never fails.
void remove_saving_leftovers(const std::string& data_dir);

// The kept versions' full paths, newest first; empty when there are none or they cannot be listed.
std::vector<std::string> list_versions(const std::string& data_dir, const std::string& project_id);

}  // namespace mirvane_lib::projects
