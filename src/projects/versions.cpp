#include "projects/versions.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <unistd.h>

#include "projects/file_io.hpp"
#include "core/atomic.hpp"
#include "core/clock.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::projects {

namespace {

// Entry names of a folder ("." and ".." left out), or the errno of the failed opendir.
Result<std::vector<std::string>, int> list_names(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return errno;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

std::string versions_folder(const std::string& data_dir, const std::string& project_id) {
    return data_dir + "/versions/" + project_id;
}

Result<void> prune_versions(const std::string& folder) {
    auto names = list_names(folder);
    if (!names.ok()) return io_error(names.error());
    std::vector<std::string> kept;
    for (auto& n : *names) {
        auto ext = extension_of(n);
        if (ext && *ext == "mirvane") kept.push_back(std::move(n));
    }
    if (kept.size() <= kKeptVersions) return {};
    // Stamps of one era have the same number of digits, so byte order is age order.
    std::sort(kept.begin(), kept.end());
    for (std::size_t i = 0; i + kKeptVersions < kept.size(); ++i) ::unlink((folder + "/" + kept[i]).c_str());
    return {};
}

Result<RecentProject> save_project_files(const std::string& target, std::string_view json,
                                         const ProjectSummary& summary, const std::string& data_dir,
                                         const std::string& cache_dir) {
    TRY(replace_file(target, json));
    long long stamp = unix_millis_now();
    std::string id = TRY(check_project_id(summary.id));
    std::string folder = versions_folder(data_dir, id);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return io_error(ec);
    // Two saves in one millisecond share a name; the later replaces the earlier.
    TRY(replace_file(folder + "/" + std::to_string(stamp) + ".mirvane", json));
    TRY(prune_versions(folder));
    // Every name of the kept copies is new, so a copy whose save was killed is never written again
    // to remove its temporary: the folder is ours alone, and each save sweeps all of it.
    remove_stale_temporaries(folder);
    RecentProject entry = make_recent_entry(target, summary, cache_dir);
    TRY(update_recent_projects(data_dir, entry));
    return entry;
}

void remove_saving_leftovers(const std::string& data_dir) {
    // Only the recent list's own in the data folder: other parts of the program write their
    // files there through temporaries of their own, which a sweep must not take from under them.
    remove_stale_temporaries(data_dir, "recent.json");
    for (const auto& entry : read_recent_projects(data_dir)) {
        auto slash = entry.path.rfind('/');
        if (slash != std::string::npos && slash + 1 < entry.path.size())
            remove_stale_temporaries(slash == 0 ? "/" : entry.path.substr(0, slash), entry.path.substr(slash + 1));
        if (auto id = check_project_id(entry.id); id.ok()) remove_stale_temporaries(versions_folder(data_dir, *id));
    }
}

std::vector<std::string> list_versions(const std::string& data_dir, const std::string& project_id) {
    std::string folder = versions_folder(data_dir, project_id);
    auto names = list_names(folder);
    if (!names.ok()) return {};
    std::vector<std::string> paths;
    for (const auto& n : *names) {
        std::string text = lossy_utf8(folder + "/" + n);
        if (text.size() > 7 && text.ends_with(".mirvane")) paths.push_back(std::move(text));
    }
    std::sort(paths.begin(), paths.end());
    std::reverse(paths.begin(), paths.end());
    return paths;
}

}  // namespace mirvane_lib::projects
