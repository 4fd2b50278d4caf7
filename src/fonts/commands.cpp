// The font commands: import (picked files or a folder), list and remove imported fonts, the
// system's families and Fontsource files.
#include <asio.hpp>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "fonts/fontsource.hpp"
#include "fonts/import.hpp"
#include "fonts/store.hpp"
#include "fonts/system.hpp"
#include "core/ask_dialog.hpp"
#include "core/dialogs.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib {

namespace {

using json = nlohmann::ordered_json;
using namespace fonts;

// The answer when an import ends in an exception instead of a list of outcomes.
AppError interrupted() { return AppError::io("interrupted"); }

// Every coroutine here takes references to named objects of its caller, as core/runtime.hpp asks
// of work taken into a coroutine.

json font_list_json(const std::vector<ImportedFont>& fonts) {
    // Starts as an array because a default json value is null: with no fonts the page gets [] and
    // can still loop over it.
    json out = json::array();
    for (const auto& font : fonts) out.push_back(to_json(font));
    return out;
}

// Runs the imports on the blocking pool, one after another on one thread.
asio::awaitable<Answer> run_imports(Call& call, const std::function<json()>& work) {
    struct Imported {
        std::optional<json> outcomes;
    };
    // Captures work by copy, so the job owns its function and everything that function holds.
    auto job = [work] { return Imported{work()}; };
    Imported done;
    try {
        done = co_await on_blocking_pool(*call.app.runtime, job);
    } catch (...) {
        // Any exception out of the await becomes an ordinary error answer instead of leaving the
        // coroutine.
        co_return interrupted();
    }
    // outcomes is set by now: the only way past the try block without a result is the return in
    // its handler.
    co_return JsonAnswer{std::move(*done.outcomes)};
}

asio::awaitable<Answer> fonts_import(Call& call) {
    // The state is fetched before the dialog, so the user is not asked to pick fonts that could
    // not be stored.
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    FileDialogRequest request{
        .kind = DialogKind::OpenFiles,
        .title = "Import fonts",
        .filter = DialogFilter{"Fonts", font_extensions()},
    };
    DialogAnswer answer;
    // This copy of the shared pointer keeps the service alive while the coroutine waits for the
    // user.
    std::shared_ptr<DialogService> service = call.app.shell.dialogs;
    // Without a dialog service the answer stays empty, which ends below in an empty list, the same
    // as when nothing was picked.
    if (service && service->show) answer = co_await ask_dialog(service, request);
    std::vector<std::string> paths;
    if (answer)
        for (const auto& path : *answer) {
            // The limit counts accepted paths only, and picks beyond it are dropped without an
            // error.
            if (paths.size() == kMaxPickedFonts) break;
            // Only absolute paths go on; testing for empty first keeps front() valid.
            if (!path.empty() && path.front() == '/') paths.push_back(path);
        }
    if (paths.empty()) co_return JsonAnswer{json::array()};
    std::string data_dir = state->data_dir;
    // Captures copies, so the work on the pool thread reads neither the state nor this coroutine's
    // locals.
    std::function<json()> work = [data_dir, paths] { return import_picked_fonts(data_dir, paths); };
    co_return co_await run_imports(call, work);
}

asio::awaitable<Answer> fonts_import_folder(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    FileDialogRequest request{.kind = DialogKind::OpenFolder, .title = "Add a fonts folder"};
    DialogAnswer answer;
    std::shared_ptr<DialogService> service = call.app.shell.dialogs;
    if (service && service->show) answer = co_await ask_dialog(service, request);
    // The order matters: each test makes the next one's access valid. Only the first folder of the
    // answer is used.
    if (!answer || answer->empty() || answer->front().empty() || answer->front().front() != '/')
        co_return JsonAnswer{json::array()};
    std::string data_dir = state->data_dir;
    std::string root = answer->front();
    std::function<json()> work = [data_dir, root] { return import_font_folder(data_dir, root); };
    co_return co_await run_imports(call, work);
}

asio::awaitable<Answer> fonts_imported(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    // Reads the index directly in this coroutine, not on the blocking pool as the imports do.
    co_return JsonAnswer{font_list_json(read_fonts_index(state->data_dir))};
}

asio::awaitable<Answer> fonts_remove(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string id = CO_TRY(arg<std::string>(call.inv, "id"));
    std::string data_dir = state->data_dir;
    auto job = [data_dir, id] { return remove_imported_font(data_dir, id); };
    auto removed = co_await on_blocking_pool_checked<std::vector<ImportedFont>>(*call.app.runtime, job);
    // Answers with the list the removal returned, in the same form as fonts_imported, so the page
    // needs no second call. A failed removal is passed on as its error.
    co_return JsonAnswer{font_list_json(CO_TRY(std::move(removed)))};
}

asio::awaitable<Answer> fonts_system(Call& call) {
    // A named std::function, because system_fonts is a coroutine and may hold its arguments by
    // reference while it is suspended.
    std::function<std::vector<std::string>()> scan = scan_system_fonts;
    auto names = co_await system_fonts(*call.app.runtime, system_fonts_cell(), scan);
    co_return JsonAnswer{json(std::move(names))};
}

asio::awaitable<Answer> fontsource_fetch_command(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string url = CO_TRY(arg<std::string>(call.inv, "url"));
    std::string data_dir = state->data_dir;
    auto fetched = co_await fontsource_fetch(call.app, data_dir, url);
    // nlohmann's dump throws by default on text that is not valid UTF-8, so the result is made
    // valid before it goes into the answer.
    co_return JsonAnswer{lossy_utf8(CO_TRY(std::move(fetched)))};
}

}  // namespace

// The handlers are local to this file and reached only through these entries. The strings are the
// names callers use, so changing one breaks its callers without a compile error.
void register_font_commands(CommandTable& table) {
    table.add_task("fonts_import", fonts_import);
    table.add_task("fonts_import_folder", fonts_import_folder);
    table.add_task("fonts_imported", fonts_imported);
    table.add_task("fonts_remove", fonts_remove);
    table.add_task("fonts_system", fonts_system);
    table.add_task("fontsource_fetch", fontsource_fetch_command);
}

}  // namespace mirvane_lib
