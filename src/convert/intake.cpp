/*
 * Turns the JSON of an add request into queued conversion jobs, in three stages. read_jobs checks
 * only the shape of the argument and fills plain structs. prepare then judges each job against the
 * scope and the limits and builds its plan, without changing the queue's job list. convert_add
 * runs prepare for the whole batch, and only then takes the queue's lock, picks output names,
 * appends the jobs and starts the pump. An error at any stage drops the whole batch.
 */
#include "convert/intake.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "convert/check.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "export/naming.hpp"

namespace mirvane_lib::convert {

using queue::ConvertJob;
using queue::Queue;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_jobs = 500;
constexpr std::size_t max_steps = 12;
constexpr std::size_t max_files = 8;
// 8 MiB for the text of one list, counted before it is rewritten.
constexpr std::size_t max_list_bytes = 8388608;
constexpr std::uintmax_t max_subtitle_bytes = 10485760;
// Compared exactly and in lower case, so "MP4" is refused.
constexpr std::array<std::string_view, 18> output_extensions = {
    "mp4", "mov", "mkv", "webm", "avi", "mxf", "gif", "webp", "apng", "png", "jpg", "tif", "m4a", "mp3", "wav",
    "aiff", "flac", "opus"};
// Applied twice to a copied subtitle: to the name it gets in the job's folder and to the real file
// it comes from.
constexpr std::array<std::string_view, 4> subtitle_extensions = {"srt", "vtt", "ass", "ssa"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// ---- reading the argument ----

struct ReadError {
    // Usually a path counted from the job array and what is wrong there, such as
    // "/0/steps/1/label: expected a string". convert_add_command puts it after its own text about
    // invalid args.
    std::string text;
};

// The type is tested first because the JSON library's get throws when the value is of another
// type.
Result<std::string, ReadError> text_of(const nlohmann::json& v, const std::string& where) {
    if (!v.is_string()) return ReadError{where + ": expected a string"};
    return v.get<std::string>();
}

Result<double, ReadError> number_of(const nlohmann::json& v, const std::string& where) {
    if (!v.is_number()) return ReadError{where + ": expected a number"};
    return v.get<double>();
}

// A parsed object holds one value per key, so a repeated key shows only in this list of paths.
// Only direct children of the prefix count: under "/0", "/0/name" is reported as name, while
// "/0/steps/1/label" has a further slash and is left to read_step. The added slash keeps "/1" from
// matching "/10/name".
std::optional<ReadError> repeated_under(const std::vector<std::string>& repeated, const std::string& prefix) {
    for (const auto& p : repeated)
        if (p.rfind(prefix + "/", 0) == 0 && p.find('/', prefix.size() + 1) == std::string::npos)
            return ReadError{"duplicate field `" + p.substr(prefix.size() + 1) + "`"};
    return std::nullopt;
}

// Checks shape alone; whether the arguments are permitted is decided later by check_job_steps.
// Keys it doesn't know are passed over without an error.
Result<StepIn, ReadError> read_step(const nlohmann::json& v, const std::string& where,
                                    const std::vector<std::string>& repeated) {
    if (!v.is_object()) return ReadError{where + ": expected an object"};
    if (auto twice = repeated_under(repeated, where)) return *twice;
    StepIn step;
    for (const char* key : {"label", "args", "duration", "weight"})
        if (!v.contains(key)) return ReadError{where + ": missing field `" + key + "`"};
    step.label = TRY(text_of(v["label"], where + "/label"));
    const auto& args = v["args"];
    if (!args.is_array()) return ReadError{where + "/args: expected an array"};
    for (std::size_t i = 0; i < args.size(); ++i)
        step.args.push_back(TRY(text_of(args[i], where + "/args/" + std::to_string(i))));
    step.duration = TRY(number_of(v["duration"], where + "/duration"));
    step.weight = TRY(number_of(v["weight"], where + "/weight"));
    // Absent and null mean the same here, as for the optional keys in read_job.
    if (auto m = v.find("measure"); m != v.end() && !m->is_null())
        step.measure = TRY(text_of(*m, where + "/measure"));
    return step;
}

Result<std::vector<StepIn>, ReadError> read_steps(const nlohmann::json& v, const std::string& where,
                                                  const std::vector<std::string>& repeated) {
    if (!v.is_array()) return ReadError{where + ": expected an array"};
    std::vector<StepIn> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out.push_back(TRY(read_step(v[i], where + "/" + std::to_string(i), repeated)));
    return out;
}

// The five required keys are looked for before any value is read, so a missing key is reported
// ahead of a wrong type. Optional keys that are absent or null leave the struct's defaults.
Result<ConvertJobIn, ReadError> read_job(const nlohmann::json& v, const std::string& where,
                                         const std::vector<std::string>& repeated) {
    if (!v.is_object()) return ReadError{where + ": expected an object"};
    if (auto twice = repeated_under(repeated, where)) return *twice;
    for (const char* key : {"id", "name", "steps", "extension", "stem"})
        if (!v.contains(key)) return ReadError{where + ": missing field `" + key + "`"};
    ConvertJobIn job;
    job.id = TRY(text_of(v["id"], where + "/id"));
    job.name = TRY(text_of(v["name"], where + "/name"));
    job.steps = TRY(read_steps(v["steps"], where + "/steps", repeated));
    if (auto f = v.find("fallback"); f != v.end() && !f->is_null())
        job.fallback = TRY(read_steps(*f, where + "/fallback", repeated));
    if (auto f = v.find("files"); f != v.end() && !f->is_null()) {
        if (!f->is_array()) return ReadError{where + "/files: expected an array"};
        for (std::size_t i = 0; i < f->size(); ++i) {
            const auto& e = (*f)[i];
            std::string at = where + "/files/" + std::to_string(i);
            if (!e.is_object()) return ReadError{at + ": expected an object"};
            if (auto twice = repeated_under(repeated, at)) return *twice;
            if (!e.contains("name")) return ReadError{at + ": missing field `name`"};
            // Text and copyFrom may both be present or both be missing at this point; prepare
            // insists on exactly one.
            FileIn file{.name = TRY(text_of(e["name"], at + "/name")), .text = {}, .copy_from = {}};
            if (auto t = e.find("text"); t != e.end() && !t->is_null()) file.text = TRY(text_of(*t, at + "/text"));
            if (auto c = e.find("copyFrom"); c != e.end() && !c->is_null())
                file.copy_from = TRY(text_of(*c, at + "/copyFrom"));
            job.files.push_back(std::move(file));
        }
    }
    job.extension = TRY(text_of(v["extension"], where + "/extension"));
    if (auto s = v.find("sequence"); s != v.end() && !s->is_null()) {
        if (!s->is_boolean()) return ReadError{where + "/sequence: expected a boolean"};
        job.sequence = s->get<bool>();
    }
    if (auto f = v.find("folder"); f != v.end() && !f->is_null()) job.folder = TRY(text_of(*f, where + "/folder"));
    job.stem = TRY(text_of(v["stem"], where + "/stem"));
    return job;
}

// ---- one job ----

bool valid_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// "a.b.srt" gives "srt". A name without a dot gives an empty text, which is in none of the lists.
std::string_view extension_after_dot(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Quoted for ffmpeg's concat reader: inside single quotes everything is literal but the quote
// itself, which closes the quote, is escaped, and opens it again.
std::string concat_quoted(std::string_view path) {
    // The name it's.mp4 becomes 'it'\''s.mp4', the same form that rewrite_ffconcat reads back.
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct Prepared {
    // Points into the job list given to convert_add, which must outlive this struct.
    const ConvertJobIn* in;
    // Complete but for its output, which convert_add fills in under the lock.
    ConvertPlan plan;
    std::string folder;
};

// Orders by path components, not bytes. As plain text "/v/a-b/x.mp4" sorts before "/v/a/x.mp4",
// because '-' is less than '/'; by components the folder "a" comes first. The order matters, as
// the first input can decide the output folder.
bool by_components(const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); }

// Does a job's disk checks before convert_add takes the lock. Side files come first, since the
// steps may name them, then the steps and the fallback, then the folder, which depends on the
// inputs all of these have gathered.
Result<Prepared> prepare(Queue& queue, const Scope& scope, const std::string& data_dir, const ConvertJobIn& in) {
    if (!valid_id(in.id)) return refusal("id");
    if (!listed(output_extensions, in.extension)) return AppError::invalid("That file type isn't supported.");
    if (in.steps.empty() || in.steps.size() > max_steps || in.files.size() > max_files) return refusal("size");

    Prepared out{.in = &in, .plan = {}, .folder = {}};
    ConvertPlan& plan = out.plan;
    // Inputs and links are filled by the side files, the steps and the fallback alike, so they
    // must outlive both check contexts, which hold pointers to them.
    std::vector<std::string> known, text_lists, inputs;
    std::vector<PlanFile> links;
    for (const auto& file : in.files) {
        // The files share one folder, so each name may be taken only once in a job.
        if (!is_side_file_name(file.name) || std::find(known.begin(), known.end(), file.name) != known.end())
            return refusal("file");
        if (file.text) {
            if (file.copy_from || extension_after_dot(file.name) != "txt" || file.text->size() > max_list_bytes)
                return refusal("file");
            // The plan gets the rewritten list, not the caller's text, so ffmpeg reads only lines
            // built here.
            std::string list = TRY(rewrite_ffconcat(*file.text, scope, inputs, data_dir, &links));
            plan.files.push_back(PlanFile{.name = file.name, .content = PlanFile::Text{std::move(list)}});
            text_lists.push_back(file.name);
        } else {
            if (!file.copy_from || !listed(subtitle_extensions, extension_after_dot(file.name))) return refusal("file");
            std::string source = TRY(check_input_file(scope, data_dir, *file.copy_from));
            // Tests the name of the file the path really leads to: a link called x.srt that points
            // to a file of another kind is refused. Upper case is accepted here, though not in the
            // side file's name.
            if (!listed(subtitle_extensions, lower(extension_after_dot(fs::path(source).filename().string()))))
                return refusal("file");
            std::error_code ec;
            auto size = fs::file_size(source, ec);
            if (!ec && size > max_subtitle_bytes) return AppError::invalid("That subtitle file is too big.");
            inputs.push_back(source);
            plan.files.push_back(PlanFile{.name = file.name, .content = PlanFile::Copy{source}});
        }
        known.push_back(file.name);
    }

    CheckContext context{.known = known, .text_lists = text_lists, .scope = &scope, .inputs = &inputs,
                         .data_dir = data_dir, .links = &links};
    plan.steps = TRY(check_job_steps(in.steps, context));
    if (in.fallback && !in.fallback->empty()) {
        // Starts again from the side files alone, so a fallback step can't name an output of the
        // main steps. Inputs and links are still shared, so one list covers both.
        CheckContext again{.known = known, .text_lists = text_lists, .scope = &scope, .inputs = &inputs,
                           .data_dir = data_dir, .links = &links};
        plan.fallback = TRY(check_job_steps(*in.fallback, again));
    }
    // Done after both checks, since lists, steps and fallback can each add links, and the links
    // are moved away here.
    for (auto& link : links) plan.files.push_back(std::move(link));
    std::sort(inputs.begin(), inputs.end(), by_components);
    // unique drops only neighbours that are equal, so it relies on the sort above.
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
    if (inputs.empty() || !fs::path(inputs.front()).has_parent_path()) return AppError::invalid("Add a file first.");
    plan.inputs = inputs;

    if (!in.folder) {
        // Beside the first input in sorted order, which need not be the first one the steps name.
        out.folder = fs::path(inputs.front()).parent_path().string();
    } else {
        if (!parse_checked_path(*in.folder)) return AppError::path_not_allowed();
        auto canonical = canonical_path(*in.folder);
        if (!canonical) return AppError::path_not_allowed();
        struct stat st {};
        if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return AppError::path_not_allowed();
        // A requested folder needs no picking when one of the inputs lies directly in it; a folder
        // further up or down doesn't count. Both sides are canonical, so links and ".." don't
        // disturb the comparison.
        bool beside_input = std::any_of(inputs.begin(), inputs.end(), [&](const std::string& p) {
            return fs::path(p).parent_path() == fs::path(*canonical);
        });
        if (!beside_input && !is_picked_folder(queue, *canonical)) return AppError::path_not_allowed();
        out.folder = canonical.value();
    }
    plan.extension = in.extension;
    plan.sequence = in.sequence;
    return out;
}

}  // namespace

// Paths start at the array itself ("/0" is the first job), and the repeated keys must be counted
// the same way. The first fault ends the reading.
Result<std::vector<ConvertJobIn>, std::string> read_jobs(const nlohmann::json& value,
                                                         const std::vector<std::string>& repeated) {
    if (!value.is_array()) return std::string("expected an array");
    std::vector<ConvertJobIn> jobs;
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto job = read_job(value[i], "/" + std::to_string(i), repeated);
        if (!job) return std::move(job).error().text;
        jobs.push_back(std::move(job).value());
    }
    return jobs;
}

// Builds a new list from the lines it understands and refuses any other directive. Real files are
// checked and written by canonical path, always quoted. They reach inputs only at the end, so a
// refused list adds none; links may have grown by then, but prepare drops them with the job.
Result<std::string> rewrite_ffconcat(std::string_view text, const Scope& scope, std::vector<std::string>& inputs,
                                     std::string_view data_dir, std::vector<PlanFile>* links) {
    std::string out = "ffconcat version 1.0\n";
    std::vector<std::string> noted;
    std::size_t index = 0;
    // The test on index lets an empty text through once; its blank last line then ends the loop,
    // leaving just the header.
    while (!text.empty() || index == 0) {
        auto nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto first = raw.find_first_not_of(" \t\r\f\v");
        std::string_view line = first == std::string_view::npos ? std::string_view{} : raw.substr(first);
        // For an empty line find_last_not_of gives npos, and adding 1 wraps it to 0, so the line
        // stays empty. A carriage return at the end is trimmed here, so lines ending in CRLF pass
        // the test below.
        line = line.substr(0, line.find_last_not_of(" \t\r\f\v") + 1);
        bool very_first = index++ == 0;
        if (line.empty()) {
            if (nl == std::string_view::npos) break;
            continue;
        }
        // A line break or NUL inside an entry would let the text mean one thing here and another
        // to ffmpeg.
        if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return refusal("list");
        // The header is already in the output, so the caller's is dropped. It counts only on the
        // very first line, blank lines included; further down it is an unknown directive and
        // refused.
        if (very_first && line == "ffconcat version 1.0") continue;
        auto space = line.find(' ');
        std::string_view directive = line.substr(0, space);
        std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        auto rest_start = rest.find_first_not_of(" \t");
        rest = rest_start == std::string_view::npos ? std::string_view{} : rest.substr(rest_start);
        if (directive == "inpoint" || directive == "duration" || directive == "outpoint") {
            std::string number(rest);
            char* end = nullptr;
            double v = std::strtod(number.c_str(), &end);
            // The whole text must be one finite number: "00:00:05" stops at the colon and is
            // refused.
            if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(v)) return refusal("list");
            char written[64];
            // Writes the parsed value, not the caller's text; 17 digits are enough to read the
            // same double back, so "1.50" comes out as 1.5.
            std::snprintf(written, sizeof written, "%.17g", v);
            out += std::string(directive) + " " + written + "\n";
            continue;
        }
        if (directive != "file") return refusal("list");
        std::string path;
        if (!rest.empty() && rest.front() == '\'') {
            std::size_t i = 1;
            for (;;) {
                // For 'it'\''s.mp4' the quote at 3 closes "it", the next three characters are the
                // escaped quote and the reopening one, so a quote is added and reading goes on at
                // 7.
                auto close = rest.find('\'', i);
                if (close == std::string_view::npos) return refusal("list");
                path.append(rest.substr(i, close - i));
                if (rest.substr(close + 1, 3) == "\\''") {
                    path += '\'';
                    i = close + 4;
                    continue;
                }
                auto after = rest.substr(close + 1);
                // Only blanks may follow the closing quote, so a name pieced together from quoted
                // and plain parts is refused.
                if (after.find_first_not_of(" \t") != std::string_view::npos) return refusal("list");
                break;
            }
        } else {
            // Without quotes the rest of the line is the name, spaces and backslashes included. It
            // is written back quoted, so ffmpeg takes those characters literally as well.
            path = std::string(rest);
        }
        if (is_side_file_name(path)) {
            // Stays a relative name in the job's folder and isn't counted among the inputs.
            out += "file " + concat_quoted(path) + "\n";
            continue;
        }
        if (looks_like_url(path)) return refusal("list");
        std::string canonical = TRY(check_input_file(scope, data_dir, path));
        // ffmpeg opens every entry by name like an -i, so a '%' in it is read as a pattern.
        if (canonical.find('%') != std::string::npos) {
            if (links == nullptr) return refusal("list");
            out += "file " + concat_quoted(link_input(*links, canonical)) + "\n";
        } else {
            out += "file " + concat_quoted(canonical) + "\n";
        }
        // Notes the real path even when the list names a link, because the output folder is worked
        // out from where the inputs really are.
        noted.push_back(std::move(canonical));
    }
    inputs.insert(inputs.end(), noted.begin(), noted.end());
    return out;
}

// Prepares every job before taking the lock, so slow disk checks don't hold up the queue and one
// refused job stops the batch before anything is added.
Result<std::vector<queue::ConvertJobView>> convert_add(Services& app, Queue& queue, const Scope& scope,
                                                      const std::vector<ConvertJobIn>& jobs) {
    using namespace queue;
    if (jobs.size() > max_jobs) return AppError::invalid("That's too many files at once.");
    // Stays empty when there is no state or its folder can't be resolved, which the checks read as
    // no data folder.
    std::string data_dir;
    if (app.managed.state)
        if (auto data = canonical_path(app.managed.state->data_dir)) data_dir = data.value();
    std::vector<Prepared> prepared;
    for (const auto& in : jobs) prepared.push_back(TRY(prepare(queue, scope, data_dir, in)));

    std::vector<ConvertJobView> views;
    {
        // Names are chosen and the batch appended in one hold of the lock, so two batches never
        // take one name, and a refused batch leaves nothing behind.
        auto guard = queue.lock();
        std::vector<std::string> ids;
        for (const auto& p : prepared) {
            // Looks in the queue and among the batch's earlier ids, and does so for all jobs
            // before the first name is chosen.
            if (queue.find(p.in->id) != nullptr || std::find(ids.begin(), ids.end(), p.in->id) != ids.end())
                return AppError::invalid("That job is already in the queue.");
            ids.push_back(p.in->id);
        }
        std::vector<std::string> taken;
        std::vector<ConvertJob> added;
        for (auto& p : prepared) {
            // The batch's own names are in taken because its jobs aren't in the queue yet: two
            // jobs for clip.mp4 in one folder would otherwise not see each other. Among queued
            // jobs only unfinished ones reserve their output.
            auto in_use = [&queue, &taken](const std::string& path) {
                if (std::find(taken.begin(), taken.end(), path) != taken.end()) return true;
                for (const auto& j : queue.jobs)
                    if (!finished(j.state) && j.output == path) return true;
                return false;
            };
            std::string output = exporting::unique_output_name(p.folder, p.in->stem, p.in->extension, p.in->sequence,
                                                                in_use, p.plan.inputs);
            taken.push_back(output);
            // Must come before the plan is moved into its shared const form below, after which it
            // can't be changed.
            p.plan.output = output;
            ConvertJob job;
            job.id = p.in->id;
            job.name = first_chars(p.in->name, 200);
            job.output = output;
            job.sequence = p.in->sequence;
            job.plan = std::make_shared<const ConvertPlan>(std::move(p.plan));
            // Taken before the job is moved away and before the pump runs, so the views show the
            // jobs as they were added.
            views.push_back(view_of(job));
            added.push_back(std::move(job));
        }
        for (auto& j : added) queue.jobs.push_back(std::move(j));
    }
    // Called after the block above has ended and released the lock.
    pump_queue(app, queue);
    return views;
}

}  // namespace mirvane_lib::convert
