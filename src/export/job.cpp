/*
 * Turns the JSON of an export request into typed job and side-file structures, or into a failure
 * that says what didn't fit. A job and a side file can each come as an object with named fields or
 * as an array with fields by position, and both forms share the same small value readers. The
 * first failure ends the reading and is passed up unchanged, so a caller never gets a half-filled
 * job. Keys given twice can't be seen in the parsed value, so their paths come in a separate list,
 * which is narrowed to relative paths at each level down.
 */
#include "export/job.hpp"

#include <algorithm>

#include "core/json_repeats.hpp"

namespace mirvane_lib::exporting {

namespace {

using json = nlohmann::json;

// The type name a JSON value shows in a reading failure.
std::string json_kind(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "a number";
        case json::value_t::array: return "a sequence";
        case json::value_t::object: return "a map";
        case json::value_t::binary: return "bytes";
        case json::value_t::discarded: return "nothing";
    }
    // Each case above returns; this line gives the function a result for a value outside the
    // enumeration.
    return "nothing";
}

// Nothing is converted: the number 5 as `output` fails with "invalid type: a number, expected a
// string for `output`".
Result<std::string, ReadFailure> read_text(const json& v, const char* key) {
    if (!v.is_string()) return ReadFailure{std::string("invalid type: ") + json_kind(v) + ", expected a string for `" + key + "`"};
    return v.get<std::string>();
}

Result<std::optional<std::string>, ReadFailure> read_opt_text(const json& v, const char* key) {
    // An explicit null reads the same as a field left out, while an empty string counts as given.
    if (v.is_null()) return std::optional<std::string>{};
    auto t = read_text(v, key);
    if (!t) return std::move(t).error();
    return std::optional<std::string>(std::move(t).value());
}

Result<std::vector<std::string>, ReadFailure> read_args(const json& v) {
    if (!v.is_array()) return ReadFailure{"invalid type: " + json_kind(v) + ", expected a sequence for `args`"};
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // One wrong element refuses the whole list, so the number 18 must be sent as "18".
        if (!e.is_string()) return ReadFailure{"invalid type: " + json_kind(e) + ", expected a string in `args`"};
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<double, ReadFailure> read_duration(const json& v) {
    // Whole numbers pass too, so 12 becomes 12.0. Only the type is checked here, not the range.
    if (!v.is_number()) return ReadFailure{"invalid type: " + json_kind(v) + ", expected f64 for `duration`"};
    return v.get<double>();
}

// Null gives no list at all, whereas `[]` gives a list that is present but empty.
Result<std::optional<std::vector<JobFile>>, ReadFailure> read_opt_files(const json& v,
                                                                       const std::vector<std::string>& repeated) {
    if (v.is_null()) return std::optional<std::vector<JobFile>>{};
    auto files = read_job_files(v, repeated);
    if (!files) return std::move(files).error();
    return std::optional<std::vector<JobFile>>(std::move(files).value());
}

Result<bool, ReadFailure> read_sequence(const json& v) {
    // Null is refused here, unlike for the optional text and file fields; to get the default, the
    // field must be left out.
    if (!v.is_boolean()) return ReadFailure{"invalid type: " + json_kind(v) + ", expected a boolean for `sequence`"};
    return v.get<bool>();
}

// The first field of `fields` that the text gave twice, as the reader's failure.
std::optional<ReadFailure> repeated_field(const std::vector<std::string>& repeated,
                                          std::initializer_list<const char*> fields) {
    // With several repeats, the order of `fields` decides which one is reported, not their order
    // in the text. The match is on the full path, so "/files/0/name" isn't taken for "/files".
    for (const char* field : fields)
        if (std::find(repeated.begin(), repeated.end(), std::string("/") + field) != repeated.end())
            return ReadFailure{std::string("duplicate field `") + field + "`"};
    return std::nullopt;
}

}  // namespace

Result<FfmpegJob, ReadFailure> read_job(const json& value, const std::vector<std::string>& repeated) {
    FfmpegJob job;
    if (value.is_array()) {
        // The first three positions are required and the last three may be left off from the end.
        // A length of 2 or 7 fails before any element is read.
        if (value.size() < 3 || value.size() > 6)
            return ReadFailure{"invalid length " + std::to_string(value.size()) + ", expected struct FfmpegJob with 6 elements"};
        auto args = read_args(value[0]);
        if (!args) return std::move(args).error();
        job.args = std::move(args).value();
        auto d = read_duration(value[1]);
        if (!d) return std::move(d).error();
        job.duration = d.value();
        auto out = read_text(value[2], "output");
        if (!out) return std::move(out).error();
        job.output = std::move(out).value();
        if (value.size() > 3) {
            auto s = read_opt_text(value[3], "filterScript");
            if (!s) return std::move(s).error();
            job.filter_script = std::move(s).value();
        }
        if (value.size() > 4) {
            // In the array form the files sit at index 4, so a repeat at "/4/0/name" must reach
            // the file reader as "/0/name".
            auto f = read_opt_files(value[4], repeats_under(repeated, "/4"));
            if (!f) return std::move(f).error();
            job.files = std::move(f).value();
        }
        if (value.size() > 5) {
            auto q = read_sequence(value[5]);
            if (!q) return std::move(q).error();
            job.sequence = q.value();
        }
        return job;
    }
    if (!value.is_object()) return ReadFailure{"invalid type: " + json_kind(value) + ", expected struct FfmpegJob"};
    // This runs before any value is read, so a repeated field is reported even if its value also
    // has the wrong type.
    if (auto twice = repeated_field(repeated, {"args", "duration", "output", "filterScript", "files", "sequence"}))
        return *twice;
    // Flags record presence because a given value can equal the default, such as an empty `args`
    // list.
    bool has_args = false, has_duration = false, has_output = false;
    // The library keeps object keys sorted, so with several bad values the first by name is
    // reported: `args` before `duration`. Unknown keys are skipped without a failure.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key == "args") {
            auto args = read_args(it.value());
            if (!args) return std::move(args).error();
            job.args = std::move(args).value();
            has_args = true;
        } else if (key == "duration") {
            auto d = read_duration(it.value());
            if (!d) return std::move(d).error();
            job.duration = d.value();
            has_duration = true;
        } else if (key == "output") {
            auto out = read_text(it.value(), "output");
            if (!out) return std::move(out).error();
            job.output = std::move(out).value();
            has_output = true;
        } else if (key == "filterScript") {
            auto s = read_opt_text(it.value(), "filterScript");
            if (!s) return std::move(s).error();
            job.filter_script = std::move(s).value();
        } else if (key == "files") {
            auto f = read_opt_files(it.value(), repeats_under(repeated, "/files"));
            if (!f) return std::move(f).error();
            job.files = std::move(f).value();
        } else if (key == "sequence") {
            auto q = read_sequence(it.value());
            if (!q) return std::move(q).error();
            job.sequence = q.value();
        }
    }
    // Missing fields are reported one at a time in this order, so an empty object names `args`.
    if (!has_args) return ReadFailure{std::string("missing field `args`")};
    if (!has_duration) return ReadFailure{std::string("missing field `duration`")};
    if (!has_output) return ReadFailure{std::string("missing field `output`")};
    return job;
}

Result<JobFile, ReadFailure> read_job_file(const json& value, const std::vector<std::string>& repeated) {
    JobFile file;
    if (value.is_array()) {
        // Only the name is required, so `["look.cube"]` is a complete entry, while an empty array
        // is refused.
        if (value.empty() || value.size() > 3)
            return ReadFailure{"invalid length " + std::to_string(value.size()) + ", expected struct JobFile with 3 elements"};
        auto name = read_text(value[0], "name");
        if (!name) return std::move(name).error();
        file.name = std::move(name).value();
        if (value.size() > 1) {
            auto t = read_opt_text(value[1], "text");
            if (!t) return std::move(t).error();
            file.text = std::move(t).value();
        }
        if (value.size() > 2) {
            auto c = read_opt_text(value[2], "copyFrom");
            if (!c) return std::move(c).error();
            file.copy_from = std::move(c).value();
        }
        return file;
    }
    if (!value.is_object()) return ReadFailure{"invalid type: " + json_kind(value) + ", expected struct JobFile"};
    // The caller has already removed the list index from the paths, so a repeat shows up here as
    // "/name".
    if (auto twice = repeated_field(repeated, {"name", "text", "copyFrom"})) return *twice;
    bool has_name = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key == "name") {
            auto name = read_text(it.value(), "name");
            if (!name) return std::move(name).error();
            file.name = std::move(name).value();
            has_name = true;
        } else if (key == "text") {
            auto t = read_opt_text(it.value(), "text");
            if (!t) return std::move(t).error();
            file.text = std::move(t).value();
        } else if (key == "copyFrom") {
            auto c = read_opt_text(it.value(), "copyFrom");
            if (!c) return std::move(c).error();
            file.copy_from = std::move(c).value();
        }
    }
    // An empty name still counts as present. `text` and `copyFrom` may both be set or both be
    // absent; this reader accepts either.
    if (!has_name) return ReadFailure{std::string("missing field `name`")};
    return file;
}

Result<std::vector<JobFile>, ReadFailure> read_job_files(const json& value, const std::vector<std::string>& repeated) {
    if (!value.is_array()) return ReadFailure{"invalid type: " + json_kind(value) + ", expected a sequence for `files`"};
    std::vector<JobFile> out;
    for (const auto& e : value) {
        // Each pass adds one entry or returns, so `out.size()` is the index of the current
        // element: the third file looks under "/2".
        auto f = read_job_file(e, repeats_under(repeated, "/" + std::to_string(out.size())));
        if (!f) return std::move(f).error();
        out.push_back(std::move(f).value());
    }
    return out;
}

}  // namespace mirvane_lib::exporting
