// The drive's commands: text files with version tags, listings, usage, deletion and the two media
// transfers. Each runs its exchange on the network pool, where waiting on the service holds up
// no file work.
#include <memory>
#include <optional>
#include <string>

#include "auth/session.hpp"
#include "core/dispatcher.hpp"
#include "core/jobs.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "drive/exchange.hpp"
#include "drive/paths.hpp"
#include "drive/transfer.hpp"
#include "media/text.hpp"

namespace mirvane_lib {

namespace {

using Json = nlohmann::ordered_json;

// Bounds one attempt at reading or writing a text, in seconds; the JSON commands use the shorter
// limit inside api_request_json instead.
constexpr long kTextSeconds = 60;

// Carries a Result out of the pool: on_network_pool needs a value it can make empty.
struct Outcome {
    // Both paths through on_network fill this, and outcome_answer relies on that.
    std::optional<Result<Json>> result;
};

// Runs `work` (answering Result<Json>) on the network pool; a throw becomes the io error. The work
// is a named object of the caller, as every hand-off into a coroutine takes it (core/runtime.hpp).
template <class Fn>
auto on_network(Runtime& runtime, Fn&& work) {
    require_named_work<Fn>();
    // The job holds its own copy of the work, captures included. `mutable` lets a work whose call
    // operator is not const run too.
    auto job = [w = std::decay_t<Fn>(work)]() mutable -> Outcome {
        try {
            // Works report expected failures through their Result. Whatever is thrown instead,
            // such as std::bad_alloc from a large body, is answered as an error too.
            return Outcome{w()};
        } catch (...) {
            return Outcome{Result<Json>(AppError::io("interrupted"))};
        }
    };
    return on_network_pool(runtime, job);
}

// Dereferences without a check, so it must only be given an Outcome that a job has filled.
Answer outcome_answer(Outcome outcome) { return to_answer(std::move(*outcome.result)); }

// {id, done, total}, in that order; a failure to deliver is not the transfer's concern.
drive::ProgressReport progress_events(const EventSink& emit, std::string id) {
    // With no sink the report stays empty too, so whoever receives it must test it before calling.
    if (!emit) return {};
    // The sink and the id are captured by value, because the report is called from the pool and
    // must not lean on this function's parameters.
    return [emit, id = std::move(id)](std::uint64_t done, std::uint64_t total) {
        Json payload = Json::object();
        payload["id"] = id;
        payload["done"] = done;
        payload["total"] = total;
        try {
            emit("transfer-progress", std::move(payload));
        } catch (...) {
        }
    };
}

// Arguments are read before the hand-off, so a missing one is answered without taking up the pool.
// The prefix itself is judged inside the work, still before any request goes out.
asio::awaitable<Answer> drive_list(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string prefix = CO_TRY(arg<std::string>(call.inv, "prefix"));
    // The work captures this shared pointer rather than the raw `state`, which keeps the session
    // alive for as long as the work exists.
    auto session = state->signin_state;
    auto work = [session, prefix]() -> Result<Json> {
        std::string path = TRY(drive::drive_list_path(prefix));
        // No extra status is accepted here, so reaching `.body` means a 2xx answer. The body is
        // null when the service sent nothing or something other than JSON.
        return TRY(drive::api_request_json(*session, "GET", path)).body;
    };
    Outcome outcome = co_await on_network(*call.app.runtime, work);
    co_return outcome_answer(std::move(outcome));
}

// Follows the same course as drive_list, but with a fixed address, so there is no argument to read
// and no path to refuse.
asio::awaitable<Answer> drive_usage(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto session = state->signin_state;
    auto work = [session]() -> Result<Json> {
        return TRY(drive::api_request_json(*session, "GET", "/api/apps/v1/drive/usage")).body;
    };
    Outcome outcome = co_await on_network(*call.app.runtime, work);
    co_return outcome_answer(std::move(outcome));
}

asio::awaitable<Answer> drive_delete(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string path = CO_TRY(arg<std::string>(call.inv, "path"));
    auto session = state->signin_state;
    auto work = [session, path]() -> Result<Json> {
        // The string_view form answers a Result, unlike the one taking a DrivePath, so a failure
        // ends the work here with nothing sent.
        std::string address = TRY(drive::drive_file_path(std::string_view(path)));
        // Accepting 404 makes a file that is already gone an answer rather than an error: the page
        // gets {"status": 404, "body": ...}. That is why the status travels with the body here; a
        // 500 still becomes an error.
        return drive::api_reply_to_json(TRY(drive::api_request_json(*session, "DELETE", address, {404})));
    };
    Outcome outcome = co_await on_network(*call.app.runtime, work);
    co_return outcome_answer(std::move(outcome));
}

// Calls authorised_exchange directly, because ApiReply carries neither the raw body nor the etag.
// The status check that api_request_json would make is therefore repeated here.
asio::awaitable<Answer> drive_get_text(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string path = CO_TRY(arg<std::string>(call.inv, "path"));
    auto session = state->signin_state;
    auto work = [session, path]() -> Result<Json> {
        std::string address = TRY(drive::drive_file_path(std::string_view(path)));
        drive::DriveRequest request{.method = "GET", .path = address, .timeout_seconds = kTextSeconds};
        drive::DriveAnswer answer = TRY(drive::authorised_exchange(*session, request));
        // authorised_exchange returns refusals as ordinary answers. Without this line the body of
        // a 404 would reach the page as the file's text.
        if (answer.status < 200 || answer.status > 299) return drive::refused_answer_error(answer, false);
        Json out = Json::object();
        // Invalid UTF-8 becomes U+FFFD rather than failing the whole read.
        out["text"] = media::utf8_lossy(answer.body);
        // Null covers both a missing tag and one with bytes outside visible ASCII, space and tab,
        // so a null does not prove that the service sent none.
        auto etag = drive::readable_etag(answer.etag);
        out["etag"] = etag ? Json(*etag) : Json(nullptr);
        return out;
    };
    Outcome outcome = co_await on_network(*call.app.runtime, work);
    co_return outcome_answer(std::move(outcome));
}

// Writes the whole text, on condition of a version only when the page gives `ifMatch`.
asio::awaitable<Answer> drive_put_text(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string path = CO_TRY(arg<std::string>(call.inv, "path"));
    std::string text = CO_TRY(arg<std::string>(call.inv, "text"));
    std::optional<std::string> if_match = CO_TRY(opt_arg<std::string>(call.inv, "ifMatch"));
    auto session = state->signin_state;
    // Held behind a shared pointer so that copying the work copies a pointer and not the text, and
    // so that the work, whose captures are const, can still move the text out.
    auto body = std::make_shared<std::string>(std::move(text));
    auto work = [session, path, body, if_match]() -> Result<Json> {
        std::string address = TRY(drive::drive_file_path(std::string_view(path)));
        drive::Headers headers = {{"content-type", "application/json"}};
        // Absent and empty differ: without `ifMatch` no condition is sent, while an empty string
        // still sends the header, as `""`.
        if (if_match) headers.emplace_back("if-match", drive::if_match_value(*if_match));
        // Moving the text out leaves `body` spent, so this work can run only once. The retry after
        // a 401 is unaffected, since it happens inside authorised_exchange and reuses the request,
        // which now owns the text.
        drive::DriveRequest request{.method = "PUT", .path = address, .headers = std::move(headers),
                                    .text = std::move(*body), .timeout_seconds = kTextSeconds};
        drive::DriveAnswer answer = TRY(drive::authorised_exchange(*session, request));
        if (answer.status < 200 || answer.status > 299) return drive::refused_answer_error(answer, true);
        return drive::json_or_null(answer.body);
    };
    Outcome outcome = co_await on_network(*call.app.runtime, work);
    co_return outcome_answer(std::move(outcome));
}

// Keeps the whole state alive instead of just the session, because the work also uses the scope.
asio::awaitable<Answer> drive_upload(Call& call) {
    std::shared_ptr<AppState> state = call.app.managed.state;
    // Called only for its refusal; the pointer it yields is not needed. It must come before the
    // first use of `state`, which may be null until then.
    CO_TRY(managed(state, "state", call));
    std::string transfer_id = CO_TRY(arg<std::string>(call.inv, "transferId"));
    std::string path = CO_TRY(arg<std::string>(call.inv, "path"));
    std::string src = CO_TRY(arg<std::string>(call.inv, "src"));
    std::optional<std::string> if_match = CO_TRY(opt_arg<std::string>(call.inv, "ifMatch"));
    // Registered under its transfer id, so cancel_job can stop it; the guard outlives the work.
    auto job = std::make_shared<JobGuard>(job_register(state->jobs, transfer_id));
    // `cancel` is a bare pointer into the job guard. It stays valid because the work captures
    // `job` beside `upload`; dropping that seemingly unused capture would leave the work without
    // its own hold on the guard. `transfer_id` is copied, not moved.
    drive::Upload upload{.src = std::move(src), .path = std::move(path), .if_match = std::move(if_match),
                         .cancel = job.get(), .progress = progress_events(call.app.emit, transfer_id)};
    auto work = [state, job, upload]() -> Result<Json> {
        return drive::upload_file(*state->signin_state, state->scope, upload);
    };
    Outcome outcome = co_await on_network(*call.app.runtime, work);
    co_return outcome_answer(std::move(outcome));
}

asio::awaitable<Answer> drive_download_media(Call& call) {
    std::shared_ptr<AppState> state = call.app.managed.state;
    CO_TRY(managed(state, "state", call));
    std::string transfer_id = CO_TRY(arg<std::string>(call.inv, "transferId"));
    std::string project_id = CO_TRY(arg<std::string>(call.inv, "projectId"));
    std::string path = CO_TRY(arg<std::string>(call.inv, "path"));
    // Registered before the hand-off, so a cancel can find the transfer id before the work has
    // begun.
    auto job = std::make_shared<JobGuard>(job_register(state->jobs, transfer_id));
    drive::Download download{.project_id = std::move(project_id), .path = std::move(path),
                             .cache_dir = state->cache_dir, .cancel = job.get(),
                             .progress = progress_events(call.app.emit, transfer_id)};
    // As in drive_upload, `job` is captured only to keep the guard behind `download.cancel` alive.
    auto work = [state, job, download]() -> Result<Json> {
        return Json(TRY(drive::download_media(*state->signin_state, state->scope, download)));
    };
    Outcome outcome = co_await on_network(*call.app.runtime, work);
    co_return outcome_answer(std::move(outcome));
}

}  // namespace

// The handlers are local to this file, so this table is how the rest of the program reaches them.
// The strings are the names callers use; changing one breaks its callers without a compile error.
void register_drive_commands(CommandTable& table) {
    table.add_task("drive_list", drive_list);
    table.add_task("drive_usage", drive_usage);
    table.add_task("drive_get_text", drive_get_text);
    table.add_task("drive_put_text", drive_put_text);
    table.add_task("drive_delete", drive_delete);
    table.add_task("drive_upload", drive_upload);
    table.add_task("drive_download_media", drive_download_media);
}

}  // namespace mirvane_lib
