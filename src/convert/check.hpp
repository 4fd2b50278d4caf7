// The converter's security boundary: every argument of every planned step is checked before
// ffmpeg sees it. Only listed options, formats and filters pass; a step reads only side files,
// earlier steps' outputs in the job's own folder, or real files the file-access scope allows;
// it writes only the job's output placeholder or a plain name in the job's folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "convert/plan.hpp"
#include "core/error.hpp"
#include "core/scope.hpp"

namespace mirvane_lib::convert {

// "Mirvane refused this conversion (<reason>)."
AppError refusal(std::string_view reason);

// The first `n` characters (scalar values) of UTF-8 text, never cut inside a character.
std::string first_chars(std::string_view text, std::size_t n);

// A plain name inside the job's folder: a stem of ASCII letters, digits, '-' and '_', one '.',
// and one of the side-file extensions in lower case; at most 48 bytes.
bool is_side_file_name(std::string_view name);
// The option cut at its first ':' when that stands at index 2 or later ("-c:v" is "-c").
std::string_view option_base_name(std::string_view option);
// A scheme and a colon: a ':' at index 2 or later with only letters, digits, '+', '-', '.' before it.
bool looks_like_url(std::string_view text);
// The parameters of -x265-params: a few known keys, the stats file a side file.
bool x265_params_ok(std::string_view value);

struct CheckContext {
    // Names a step may read from the job's folder: side files, then earlier outputs.
    std::vector<std::string> known;
    // Side files given as text (the lists an -f concat input may name).
    std::vector<std::string> text_lists;
    const Scope* scope = nullptr;
    // Real files read, canonical; shared by the steps and the fallback steps of one job.
    std::vector<std::string>* inputs = nullptr;
    // The canonical data folder, whose own files are never inputs (empty: none).
    std::string data_dir;
    // Links the job's folder gets for real inputs whose paths hold '%'; shared like `inputs`.
    // Without it such an input is refused.
    std::vector<PlanFile>* links = nullptr;
};

// A real file a job reads: readable in the scope, not one of the data folder's own files, and a
// file (a folder is no input, and the output would go beside it).
Result<std::string> check_input_file(const Scope& scope, std::string_view data_dir, std::string_view path);

// The name under which the job's folder links `canonical` (added to `links` on first use): no
// side file can take it, as a side file's stem holds no space.
std::string link_input(std::vector<PlanFile>& links, const std::string& canonical);

// Checks the steps in order; the first refusal is the answer.
Result<std::vector<PlanStep>> check_job_steps(const std::vector<StepIn>& steps, CheckContext& context);

}  // namespace mirvane_lib::convert
