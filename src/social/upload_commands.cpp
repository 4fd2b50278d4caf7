// The upload commands: publishing a video, listing the jobs and steering one. Each runs its step
// on the network pool, since the store's file writes and the account look-ups block.
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "social/store.hpp"
#include "social/uploads/job_commands.hpp"
#include "social/uploads/publish.hpp"

namespace mirvane_lib {

namespace {

// Checks the social part before any command dereferences it, and returns the shared pointer rather
// than the raw one so that the work on the pool can keep the state alive.
Result<std::shared_ptr<AppState>, TextAnswer> uploads_app(const Call& call) {
    AppState* state = TRY(managed(call.app.managed.state, "state", call));
    if (!state->social) return TextAnswer{"state not managed for field `state` on command `" + call.inv.command + "`"};
    return call.app.managed.state;
}

// For social_publish, a list that is not an array reads: invalid args `targets` for command
// `social_publish`: expected an array.
TextAnswer bad_targets(const Call& call, const std::string& why) {
    return TextAnswer{"invalid args `targets` for command `" + call.inv.command + "`: " + why};
}

// The targets as the interface sends them: objects with "account" and "request", and "file"
// where a target has a video of its own. Other keys are ignored.
Result<std::vector<social::PublishTarget>, TextAnswer> read_targets(const Call& call) {
    nlohmann::json list = TRY(arg<nlohmann::json>(call.inv, "targets"));
    if (!list.is_array()) return bad_targets(call, "expected an array");
    std::vector<social::PublishTarget> targets;
    // The first bad item ends the reading with an error. Since the command reads every target
    // before it publishes, a fault in the third one means that the first two are not started
    // either. An empty array passes and gives an empty list.
    for (const nlohmann::json& item : list) {
        if (!item.is_object()) return bad_targets(call, "expected objects");
        auto account = item.find("account");
        auto request = item.find("request");
        if (account == item.end() || !account->is_string()) return bad_targets(call, "expected a text \"account\"");
        if (request == item.end() || !request->is_object()) return bad_targets(call, "expected an object \"request\"");
        auto post = social::post_request_from_json(*request);
        if (!post) return bad_targets(call, "a \"request\" member has the wrong type");
        social::PublishTarget target{.account = account->get<std::string>(), .request = std::move(*post)};
        // A null "file" counts as absent and leaves target.file at its default; another type that
        // is not text is an error.
        if (auto file = item.find("file"); file != item.end() && !file->is_null()) {
            if (!file->is_string()) return bad_targets(call, "expected a text \"file\"");
            target.file = file->get<std::string>();
        }
        targets.push_back(std::move(target));
    }
    return targets;
}

// Arguments and state are checked before any work is queued, so a malformed call is answered
// without using the pool.
asio::awaitable<Answer> social_publish_command(Call& call) {
    std::string file = CO_TRY(arg<std::string>(call.inv, "file"));
    std::vector<social::PublishTarget> targets = CO_TRY(read_targets(call));
    std::shared_ptr<AppState> state = CO_TRY(uploads_app(call));
    EventSink emit = call.app.emit;
    // The captures are copies because this runs on a pool thread: it must not reach into `call`,
    // and its shared pointer keeps the state alive until publishing returns.
    auto work = [state, file, targets, emit]() -> Answer {
        auto views = social::publish_video(state->social, state->scope, file, targets, emit);
        if (!views) return std::move(views).error();
        // Starting from array() makes an empty result [] instead of null.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const social::JobView& view : *views) list.push_back(social::job_view_to_json(view));
        return JsonAnswer{std::move(list)};
    };
    co_return co_await on_network_pool(*call.app.runtime, work);
}

// Any notice about the upload store goes out through the event sink before the jobs are listed, so
// it is sent ahead of this command's answer.
asio::awaitable<Answer> social_uploads_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(uploads_app(call));
    EventSink emit = call.app.emit;
    auto work = [state, emit]() -> Answer {
        social::tell_upload_store_notice(*state->social, emit);
        return JsonAnswer{social::list_upload_jobs(*state->social)};
    };
    co_return co_await on_network_pool(*call.app.runtime, work);
}

// The action stays plain text here; control_upload_job() receives it unchecked and its error
// becomes the answer. Success carries no data, only a JSON null.
asio::awaitable<Answer> social_upload_control_command(Call& call) {
    std::string id = CO_TRY(arg<std::string>(call.inv, "id"));
    std::string action = CO_TRY(arg<std::string>(call.inv, "action"));
    std::shared_ptr<AppState> state = CO_TRY(uploads_app(call));
    // The notifier is built from the call's sink before the work is queued and is then captured by
    // copy, so the pool thread needs nothing from `call`.
    social::UploadNotifier notify = social::new_upload_notifier(call.app.emit);
    auto work = [state, id, action, notify]() -> Answer {
        auto done = social::control_upload_job(state->social, id, action, notify);
        if (!done) return std::move(done).error();
        return JsonAnswer{nullptr};
    };
    co_return co_await on_network_pool(*call.app.runtime, work);
}

}  // namespace

// The handlers have internal linkage, so this table is the only way to reach them from outside.
// The error texts above quote the command name taken from the call.
void register_upload_commands(CommandTable& table) {
    table.add_task("social_publish", social_publish_command);
    table.add_task("social_uploads", social_uploads_command);
    table.add_task("social_upload_control", social_upload_control_command);
}

}  // namespace mirvane_lib
