// The export job that the interface builds and start_export checks and runs: ffmpeg's whole
// argument list, the material's length, the output path, an optional filter graph, optional side
// files for the work folder and whether the output is a numbered picture sequence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib::exporting {

// One side file placed in the work folder before ffmpeg starts. Reading accepts any combination
// of `text` and `copy_from`; the checks demand exactly one.
struct JobFile {
    std::string name;
    std::optional<std::string> text;
    std::optional<std::string> copy_from;
};

struct FfmpegJob {
    std::vector<std::string> args;  // without the program name; the last names the output
    double duration = 0;            // seconds, for the progress fraction only
    std::string output;
    std::optional<std::string> filter_script;
    std::optional<std::vector<JobFile>> files;  // an empty list is not the same as none
    bool sequence = false;
};

// Why a job could not be read; the argument reader passes the text on.
struct ReadFailure {
    std::string text;
};

// Reads a job from its object form (keys exact, unknown keys skipped) or its positional array
// form. Failures are texts naming what was expected, for the argument reader to pass on.
// `repeated` holds the JSON pointers, relative to `value`, of keys the text gave twice (the parsed
// value kept only the last); a field of the record given twice fails the reading.
Result<FfmpegJob, ReadFailure> read_job(const nlohmann::json& value, const std::vector<std::string>& repeated = {});
Result<JobFile, ReadFailure> read_job_file(const nlohmann::json& value, const std::vector<std::string>& repeated = {});
Result<std::vector<JobFile>, ReadFailure> read_job_files(const nlohmann::json& value,
                                                         const std::vector<std::string>& repeated = {});

}  // namespace mirvane_lib::exporting
