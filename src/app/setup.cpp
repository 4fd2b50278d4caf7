#include "app/setup.hpp"

#include "convert/queue.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "account/session.hpp"
#include "app/relay_hooks.hpp"
#include "auth/client_id.hpp"
#include "auth/session.hpp"
#include "control/server.hpp"
#include "control/state.hpp"
#include "core/atomic.hpp"
#include "core/handoff.hpp"
#include "media/media_server.hpp"
#include "core/menus.hpp"
#include "core/runtime.hpp"
#include "net/net.hpp"
#include "projects/versions.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"
#include "library/state.hpp"
#include "relay/loop.hpp"
#include "relay/state.hpp"
#include "social/oauth.hpp"
#include "social/store.hpp"
#include "social/uploads/job_commands.hpp"

namespace mirvane_lib {

namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<std::string> absolute(const char* value) {
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// One value of user-dirs.dirs, e.g. XDG_VIDEOS_DIR="$HOME/Videos": a path relative to $HOME or
// absolute. A folder set to the home folder itself means the user turned it off.
std::optional<std::string> user_dir(const FolderSources& sources, std::string_view key) {
    std::string config;
    if (sources.xdg_config_home) config = *sources.xdg_config_home;
    else if (sources.home) config = *sources.home + "/.config";
    else return std::nullopt;
    std::ifstream in(config + "/user-dirs.dirs");
    if (!in) return std::nullopt;
    std::optional<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        std::string_view rest = std::string_view(line).substr(i);
        if (rest.substr(0, key.size()) != key) continue;
        rest.remove_prefix(key.size());
        std::size_t j = rest.find_first_not_of(" \t");
        if (j == std::string_view::npos || rest[j] != '=') continue;
        rest.remove_prefix(j + 1);
        j = rest.find_first_not_of(" \t");
        if (j == std::string_view::npos || rest[j] != '"') continue;
        rest.remove_prefix(j + 1);
        std::size_t end = rest.find('"');
        if (end == std::string_view::npos) continue;
        std::string value(rest.substr(0, end));
        std::string path;
        if (value.rfind("$HOME", 0) == 0) {
            if (!sources.home) continue;
            std::string tail = value.substr(5);
            if (!tail.empty() && tail.front() != '/') continue;
            path = *sources.home + tail;
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            continue;
        }
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        std::string home = sources.home.value_or("");
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        found = (path == home) ? std::optional<std::string>{} : std::optional<std::string>(path);
    }
    return found;
}

AppError no_home_error() { return AppError::invalid("Mirvane couldn't find your home folder."); }

}  // namespace

FolderSources folder_sources_from_environment() {
    FolderSources sources;
    sources.home = absolute(std::getenv("HOME"));
    sources.xdg_data_home = absolute(std::getenv("XDG_DATA_HOME"));
    sources.xdg_cache_home = absolute(std::getenv("XDG_CACHE_HOME"));
    sources.xdg_config_home = absolute(std::getenv("XDG_CONFIG_HOME"));
    return sources;
}

Result<AppFolders> resolve_folders(const FolderSources& sources) {
    AppFolders folders;
    if (sources.xdg_data_home) folders.data_dir = *sources.xdg_data_home;
    else if (sources.home) folders.data_dir = *sources.home + "/.local/share";
    else return no_home_error();
    folders.data_dir += std::string("/") + kAppIdentifier;

    if (sources.xdg_cache_home) folders.cache_dir = *sources.xdg_cache_home;
    else if (sources.home) folders.cache_dir = *sources.home + "/.cache";
    else return no_home_error();
    folders.cache_dir += std::string("/") + kAppIdentifier;

    std::optional<std::string> base = user_dir(sources, "XDG_VIDEOS_DIR");
    if (!base) base = user_dir(sources, "XDG_DOCUMENTS_DIR");
    folders.projects_dir = base.value_or(folders.data_dir) + "/Mirvane";
    return folders;
}

Result<void> setup_app(Services& services, const SetupOptions& options) {
    // The start-up task that shows the main window after 3 s belongs to the shell, which starts it
    // just before calling set-up.
    AppFolders folders = TRY(resolve_folders(options.sources));

    auto state = std::make_shared<AppState>();
    state->data_dir = folders.data_dir;
    state->cache_dir = folders.cache_dir;
    state->projects_dir = folders.projects_dir;
    state->signin_state = std::make_shared<auth::SignInState>();
    auth::init_sign_in_state(*state->signin_state, auth::built_in_account_service_url(), folders.data_dir);
    // The web site's account session, and the site the sign-in asks for its client identifier.
    state->signin_state->site_base = service_base_url();
    state->account_state = std::make_shared<account::AccountState>();
    account::init_account_state(*state->account_state, service_base_url(), folders.data_dir);
    state->social = std::make_shared<social::SocialState>();
    social::init_social_state(*state->social, folders.data_dir, folders.cache_dir, kAppIdentifier, service_base_url());
    state->social->open = social::open_address_in_browser;
    state->scope.on_allow_read = services.shell.allow_asset;
    for (const std::string* folder : {&folders.data_dir, &folders.cache_dir, &folders.projects_dir}) {
        (void)create_folders(*folder);
        auto canonical = canonical_path(*folder);
        // A file of the folder's name in the way resolves too, but is no folder to keep files in.
        std::error_code ec;
        if (canonical.ok() && std::filesystem::is_directory(canonical.value(), ec))
            scope_add_root(state->scope, std::move(canonical).value());
    }
    services.managed.state = state;

    // The only wait of set-up: the media server must listen before the page asks for its base.
    // A server that could not start leaves the base empty and media_base answers null.
    auto base = media_server_start(*services.runtime, media_read_filter(state));
    services.managed.base = std::make_shared<MediaBase>(MediaBase{std::move(base)});

    // The control state first (the relay's hooks reach the page through it), then the link left by
    // an earlier run, read before the relay loop starts; the loop starts before the control server.
    auto control = std::make_shared<control::ControlState>();
    services.managed.control = control;
    auto relay_state = std::make_shared<relay::RelayState>();
    relay::init_relay_state(*relay_state, folders.data_dir, service_base_url());
    services.managed.relay = relay_state;
    relay::start_relay_task(*services.runtime, relay_state, relay_hooks(services, control, relay_state));
    control::control_server_task(services, folders.data_dir, control);
    services.managed.media = std::make_shared<library::MediaLibrary>();
    services.managed.queue = std::make_shared<convert::queue::Queue>();
    services.managed.menus = std::make_shared<MenuRegistry>();
    // What saves killed half-way in an earlier run left beside the projects is removed once, in
    // the background.
    asio::post(services.runtime->blocking(), [data_dir = folders.data_dir] { projects::remove_saving_leftovers(data_dir); });
    // The client identifier is brought up to date once in the background; nobody waits for it.
    asio::post(services.runtime->network(), [signin = state->signin_state] { auth::sync_client_id(*signin); });
    // Unfinished uploads are taken up 3 s after start, once the window and its page have had time
    // to come up and listen for their events.
    social::install_upload_hooks(state->social);
    auto resume_timer = std::make_shared<asio::steady_timer>(services.runtime->io(), std::chrono::seconds(3));
    resume_timer->async_wait([resume_timer, runtime = services.runtime, social = state->social,
                              emit = services.emit](const asio::error_code& error) {
        if (error) return;
        asio::post(runtime->network(), [social, emit] {
            social::tell_upload_store_notice(*social, emit);
            social::resume_unfinished_uploads(social, social::new_upload_notifier(emit));
        });
    });

    open_project_args(services, options.args);
    return {};
}

}  // namespace mirvane_lib
