// The list is read from the file once and then held: the file is only ever written afterwards, so
// a job's progress never depends on reading back what was saved. A file that cannot be read is
// moved aside under a name of its own before anything is written over it, so that the jobs in it
// are not lost to the first change.
#include "social/uploads/store.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/atomic.hpp"
#include "core/log.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

namespace {

enum class FileRead : std::uint8_t { missing, read, unreadable };

FileRead read_whole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    // A stream does not reliably say why it failed to open, so the file is tried again through
    // fopen for its errno. Only ENOENT counts as missing; every other failure is unreadable, which
    // makes load_once put the file aside.
    if (!in) {
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr && errno == ENOENT) return FileRead::missing;
        if (probe != nullptr) std::fclose(probe);
        return FileRead::unreadable;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return FileRead::unreadable;
    text = std::move(out).str();
    return FileRead::read;
}

// The caller must hold the jobs lock. An engaged `jobs` is the mark of a finished load, so it is
// set even when the list is empty; otherwise the next call would read the file again.
void load_once(UploadRegistry& registry, const std::string& path) {
    if (registry.jobs) return;
    std::string text;
    FileRead read = read_whole(path, text);
    std::optional<std::vector<Job>> jobs;
    if (read == FileRead::read) jobs = parse_upload_jobs(text);
    // Text that was read but does not parse is treated like a file that could not be read. A
    // missing file is the ordinary first start and simply gives an empty list.
    if (!jobs && read != FileRead::missing) {
        std::string aside = path + ".unreadable-" + random_uuid_hex();
        if (std::rename(path.c_str(), aside.c_str()) == 0) {
            log_line("the list of uploads could not be read and was kept as " + aside);
            // Set only after the rename succeeded, so the notice never speaks of a file that was
            // not kept.
            registry.set_aside_untold = true;
        }
    }
    registry.jobs = jobs ? std::move(*jobs) : std::vector<Job>{};
}

// Under the jobs lock: the whole list to the file, synced.
void write_list(UploadRegistry& registry, const std::string& path, const std::string& text) {
    // Full changes move this time too, so a state change written now also holds back the next
    // write of mere progress for a whole interval.
    registry.last_write = std::chrono::steady_clock::now();
    (void)write_file_atomic(path, text);
}

// Gives a copy of the held job the new progress fields and compares the rest, so any other
// difference that Job's comparison sees counts as a real change.
bool differs_only_in_progress(const Job& held, const Job& job) {
    Job same = held;
    same.sent = job.sent;
    same.updated = job.updated;
    return same == job;
}

}  // namespace

std::shared_ptr<UploadRegistry> new_upload_registry() { return std::make_shared<UploadRegistry>(); }

UploadRegistry& upload_registry(SocialState& state) { return *state.uploads; }

// `change` runs under the jobs lock, which is not recursive, so it must not call another function
// of this store. Comparing the text before and after lets plain reads use the same path without
// writing. Progress so far kept only in memory is already in `before`, so a read does not flush
// it.
void update_upload_jobs(SocialState& state, const std::function<void(std::vector<Job>&)>& change) {
    UploadRegistry& registry = upload_registry(state);
    std::lock_guard hold(registry.jobs_lock);
    load_once(registry, state.uploads_file);
    std::string before = write_upload_jobs_json(*registry.jobs);
    change(*registry.jobs);
    std::string after = write_upload_jobs_json(*registry.jobs);
    if (after != before) write_list(registry, state.uploads_file, after);
}

std::vector<Job> snapshot_upload_jobs(SocialState& state) {
    std::vector<Job> copy;
    update_upload_jobs(state, [&](std::vector<Job>& jobs) { copy = jobs; });
    return copy;
}

std::optional<Job> find_upload_job(SocialState& state, const std::string& id) {
    std::optional<Job> found;
    update_upload_jobs(state, [&](std::vector<Job>& jobs) {
        for (const Job& job : jobs)
            if (job.id == id) {
                found = job;
                return;
            }
    });
    return found;
}

void save_upload_job(SocialState& state, const Job& job) {
    update_upload_jobs(state, [&](std::vector<Job>& jobs) {
        for (Job& held : jobs)
            if (held.id == job.id) {
                held = job;
                return;
            }
        jobs.push_back(job);
    });
}

// Lookup and replacement happen under one hold of the lock, so a removal cannot slip in between
// them and be undone.
bool replace_upload_job(SocialState& state, const Job& job) {
    bool held = false;
    update_upload_jobs(state, [&](std::vector<Job>& jobs) {
        for (Job& j : jobs)
            if (j.id == job.id) {
                j = job;
                held = true;
                return;
            }
    });
    return held;
}

bool save_upload_progress(SocialState& state, const Job& job) {
    UploadRegistry& registry = upload_registry(state);
    {
        // The inner block must release the lock before replace_upload_job takes it again, or the
        // thread would block itself. A job removed in that gap is still noticed, because
        // replace_upload_job looks it up anew.
        std::lock_guard hold(registry.jobs_lock);
        load_once(registry, state.uploads_file);
        auto held = std::find_if(registry.jobs->begin(), registry.jobs->end(), [&](const Job& j) { return j.id == job.id; });
        if (held == registry.jobs->end()) return false;
        if (differs_only_in_progress(*held, job)) {
            if (*held == job) return true;
            *held = job;
            // With the interval of 1000 ms, a report 400 ms after the last write stays in memory,
            // and one at 1000 ms or later writes the whole list, including what other jobs
            // reported meanwhile.
            if (std::chrono::steady_clock::now() - registry.last_write >= registry.progress_write_interval)
                write_list(registry, state.uploads_file, write_upload_jobs_json(*registry.jobs));
            return true;
        }
    }
    return replace_upload_job(state, job);
}

// An unknown id leaves the list's text as it was, so nothing is written.
void remove_upload_job(SocialState& state, const std::string& id) {
    update_upload_jobs(state, [&](std::vector<Job>& jobs) { std::erase_if(jobs, [&](const Job& j) { return j.id == id; }); });
}

std::optional<std::string> take_upload_store_notice(SocialState& state) {
    UploadRegistry& registry = upload_registry(state);
    std::lock_guard hold(registry.jobs_lock);
    // Loading here lets the notice be asked for before any other use of the store. The flag is
    // read and cleared under the lock, so two callers cannot both receive it.
    load_once(registry, state.uploads_file);
    if (!registry.set_aside_untold) return std::nullopt;
    registry.set_aside_untold = false;
    return std::string(kUploadsSetAsideNotice);
}

}  // namespace mirvane_lib::social
