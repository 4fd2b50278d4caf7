// The checks an export job passes before ffmpeg starts. The interface builds the whole command
// line, so it is treated as untrusted: every path is checked against the file-access scope, and
// the argument list is walked with the arity of every option the job builder emits; anything else
// (an unknown option, an extra bare argument, a filter the builder never uses, a file value
// outside the job's own work folder) is refused before a process exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "export/job.hpp"
#include "core/scope.hpp"

namespace mirvane_lib::exporting {

// invalid "Mirvane refused this export (<reason>)."
AppError refused(std::string_view reason);

// True when one of the always-denied filter names appears as a whole word (runs of ASCII
// letters, digits and '_').
bool is_denied_filter(std::string_view text);
// A scheme-like prefix: two or more ASCII letters, digits or '+' before the first ':'.
bool has_protocol_prefix(std::string_view text);
// The last component's extension equals "cube" ignoring ASCII case (".cube" alone has none).
bool is_cube_file(std::string_view path);
bool has_progress_option(const std::vector<std::string>& args);
// Drops a leading "\\?\" and turns every '\' into '/'.
std::string normalize_path_text(std::string_view text);
// Every "file=" value of the script lies under one of the folders and has no ".." component.
bool check_filter_script_files(std::string_view script, const std::vector<std::string>& folders);

// Whether a filter is one the job builder emits.
bool is_builder_filter(std::string_view name);

// True when `path` is `folder` or lies below it, compared component by component.
bool path_inside(std::string_view path, std::string_view folder);

// The work folder check: the canonical folder, which must lie inside the canonical export root.
Result<std::string> check_work_folder(const Scope& scope, const std::string& root_canonical,
                                      const std::string& temp_dir);

// The rule for a side file's name: 5..80 bytes, ends in ".cube", no leading '.', only ASCII
// letters, digits, '-', '_' and '.'.
bool side_file_name_ok(std::string_view name);

// What the argument check needs besides the job.
struct ArgumentContext {
    const Scope* scope = nullptr;
    std::optional<std::string> work_folder;  // canonical
    std::optional<std::string> script_path;  // the filter-script file written for this job
    // Whether the running ffmpeg reads "-/filter_complex FILE"; when it does not, that option is
    // passed on as "-filter_complex_script", which both versions read the same way.
    bool takes_new_script_form = false;
};

// The output, scope, script-content, argument-walk, script-taken and progress checks in that
// order. Answers the argument list as ffmpeg is to receive it (script path in place, the output
// still last and unchanged).
Result<std::vector<std::string>> check_arguments(const FfmpegJob& job, const ArgumentContext& context);

// For a sequence job: the output's lower-case extension ("png", "tif" or "tiff"), else invalid
// "That file type isn't supported.".
Result<std::string> sequence_extension(const std::string& output);

}  // namespace mirvane_lib::exporting
