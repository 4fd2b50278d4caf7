// The one step between the page's export job and ffmpeg. The interface builds the whole command
// line, so it is untrusted: `check_job` turns it into a `CheckedJob` (side files read and parsed,
// inputs resolved, output and arguments settled) or refuses it, and the run accepts nothing else.
// The argument list must have exactly the shapes the graph builder and the presets write: global
// options, inputs in the builder's forms, one filter graph whose filters and options are in the
// shared filter table, and output options from a list with the kind of each value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/scope.hpp"
#include "export/job.hpp"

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

// True when `path` is `folder` or lies below it, compared component by component.
bool path_inside(std::string_view path, std::string_view folder);

// The work folder check: the canonical folder, which must lie inside the canonical export root.
Result<std::string> check_work_folder(const Scope& scope, const std::string& root_canonical,
                                      const std::string& temp_dir);

// The rule for a side file's name: 5..80 bytes, ends in ".cube", no leading '.', only ASCII
// letters, digits, '-', '_' and '.'.
bool side_file_name_ok(std::string_view name);

// For a sequence job: the output's lower-case extension ("png", "tif" or "tiff"), else invalid
// "That file type isn't supported.".
Result<std::string> sequence_extension(const std::string& output);

// What the check needs besides the job.
struct CheckContext {
    const Scope* scope = nullptr;
    std::string cache_dir;
    std::string data_dir;
    // Whether the running ffmpeg reads "-/filter_complex FILE"; when it does not, that option is
    // passed on as "-filter_complex_script", which both versions read the same way.
    bool takes_new_script_form = false;
};

// A side file as it is to be placed: its path in the work folder and the bytes already read
// and parsed as a look-up table.
struct PlacedFile {
    std::string path;
    std::string bytes;
};

// A job that passed every check. Only `check_job` (and, in a test build, the seam below) can
// make one; the run takes nothing else, so no argument reaches ffmpeg unchecked.
class CheckedJob {
public:
    // ffmpeg's arguments exactly as it is to receive them.
    const std::vector<std::string>& args() const { return args_; }
    double duration() const { return duration_; }
    // Where the finished output goes (a file, or the folder of a sequence), and where ffmpeg
    // writes it first.
    const std::string& final_path() const { return final_path_; }
    const std::string& partial_path() const { return partial_path_; }
    bool sequence() const { return sequence_; }
    const std::optional<std::string>& temp_dir() const { return temp_dir_; }
    const std::optional<std::string>& work_folder() const { return work_folder_; }
    const std::optional<std::string>& script_path() const { return script_path_; }
    const std::optional<std::string>& script_text() const { return script_text_; }
    const std::vector<PlacedFile>& side_files() const { return side_files_; }

    // Everything ffmpeg needs to read (canonical inputs, side files, the filter script, the work
    // folder) and everything it may write (the partial output, the work folder), for a child
    // confinement to allow and nothing else.
    std::vector<std::string> read_paths() const;
    std::vector<std::string> write_paths() const;

private:
    friend Result<CheckedJob> check_job(const CheckContext&, const FfmpegJob&, const std::optional<std::string>&);
#ifdef MIRVANE_TEST_SEAMS
    friend Result<CheckedJob> unchecked_job_for_tests(const CheckContext&, const FfmpegJob&,
                                                      const std::optional<std::string>&);
#endif
    CheckedJob() = default;

    std::vector<std::string> args_;
    double duration_ = 0;
    std::string final_path_;
    std::string partial_path_;
    bool sequence_ = false;
    std::optional<std::string> temp_dir_;
    std::optional<std::string> work_folder_;
    std::optional<std::string> script_path_;
    std::optional<std::string> script_text_;
    std::vector<PlacedFile> side_files_;
    std::vector<std::string> inputs_;  // canonical paths (a sequence's folder for a pattern)
};

// Every check, in order; reads side files to copy and the first bytes of picture inputs, writes
// nothing but the export root folder.
Result<CheckedJob> check_job(const CheckContext& context, const FfmpegJob& job,
                             const std::optional<std::string>& temp_dir);

#ifdef MIRVANE_TEST_SEAMS
// Test builds only: the same settling of paths (work folder, side files, script, partial
// output) with the argument checks switched off, so that a test can show what stops a hostile
// argument list when the checker is not there.
Result<CheckedJob> unchecked_job_for_tests(const CheckContext& context, const FfmpegJob& job,
                                           const std::optional<std::string>& temp_dir);
#endif

}  // namespace mirvane_lib::exporting
