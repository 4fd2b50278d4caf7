// The checked plan of one conversion: what the converter screen planned, after every step passed
// the argument checks. Built once when the job is added and never changed afterwards.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirvane_lib::convert {

// One ffmpeg step as the page sends it.
struct StepIn {
    std::string label;
    std::vector<std::string> args;
    double duration = 0;
    double weight = 0;
    std::optional<std::string> measure;
};

// One step that passed the checks.
struct PlanStep {
    std::string label;              // at most 60 characters
    // As planned, placeholders included; a real input whose path holds '%' is named by its link
    // in the job's folder instead (see PlanFile::Link).
    std::vector<std::string> args;
    double duration = 0;            // finite, not negative
    double weight = 0;              // finite; 0 when it was 0 or below
    bool measure = false;           // the step measures loudness
};

// A side file written into the job's folder before its first step: a list given as text, or a
// subtitle file copied from disk; or a link to a real input whose path holds '%', which ffmpeg
// would read as a picture-number pattern (naming other files) or refuse, so it reads the link.
struct PlanFile {
    struct Text { std::string text; };
    struct Copy { std::string source; };  // canonical path
    struct Link { std::string source; };  // canonical path
    std::string name;
    std::variant<Text, Copy, Link> content;
};

struct ConvertPlan {
    std::vector<PlanStep> steps;
    std::vector<PlanFile> files;
    // Every real file the job reads, canonical, sorted by path with repeats removed.
    std::vector<std::string> inputs;
    std::optional<std::vector<PlanStep>> fallback;
    std::string output;
    std::string extension;
    bool sequence = false;
};

// The two placeholders the runner fills in.
inline constexpr const char* out_placeholder = "{out}";
inline constexpr const char* loudnorm_placeholder = "{loudnorm}";

}  // namespace mirvane_lib::convert
