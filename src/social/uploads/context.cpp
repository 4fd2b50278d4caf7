// The routines' view of their job: its progress becomes permanent only here.
#include "social/uploads/context.hpp"

#include <algorithm>

#include "social/store.hpp"
#include "social/uploads/store.hpp"

namespace mirvane_lib::social {

void report_upload_progress(UploadContext& context) {
    // Stamped before the save, so the stored copy and the announced view carry the same time.
    context.job.updated = context.social.net.waits.now();
    if (save_upload_progress(context.social, context.job) && context.notify)
        context.notify(upload_job_view(context.job));
}

Result<PlatformAnswer> send_upload_request(UploadContext& context, const RequestStep& step) {
    const std::shared_ptr<KeptConnection>& connection = context.connection;
    // The wrapper calls step anew for each attempt and then puts the run's connection into the
    // fresh request, so no routine has to set it. Both captured references stay valid until this
    // function returns.
    RequestStep kept = [&step, &connection] {
        PlatformRequest request = step();
        request.connection = connection;
        return request;
    };
    return send_with_retries(context.social.net, kept, context.control_channel());
}

std::optional<std::string> session_text(const Job& job, std::string_view name) {
    if (!job.session.is_object()) return std::nullopt;
    auto it = job.session.find(std::string(name));
    // A member written by set_session_flag is a boolean, so it reads as none here.
    if (it == job.session.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void set_session_flag(Job& job, std::string_view name) {
    // Indexing an array, a text or a number by name would throw; whatever non-object stood here is
    // dropped.
    if (!job.session.is_object()) job.session = nlohmann::json::object();
    job.session[std::string(name)] = true;
}

void add_job_note(Job& job, const std::string& text) {
    if (std::find(job.notes.begin(), job.notes.end(), text) == job.notes.end()) job.notes.push_back(text);
}

}  // namespace mirvane_lib::social
