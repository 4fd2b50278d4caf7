#include "shell/application.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/dialogs.hpp"
#include "shell/dialogs_gtk.hpp"
#include "core/handoff.hpp"
#include "media/runner.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"
#include "shell/automation.hpp"
#include "shell/loop_end.hpp"
#include "shell/events.hpp"
#include "shell/instance.hpp"
#include "shell/main_window.hpp"
#include "shell/native_menu.hpp"
#include "shell/shell.hpp"
#include "shell/start_marks.hpp"
#include "shell/web_view.hpp"

namespace mirvane_lib::shell {

namespace {

std::vector<std::string> arguments_of(GApplicationCommandLine* cmdline) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        // Arguments that are not valid UTF-8 text are skipped (the program's own path is kept).
        if (i == 0 || g_utf8_validate(argv[i], -1, nullptr)) args.emplace_back(argv[i]);
    }
    g_strfreev(argv);
    return args;
}

void fail_start(Shell& shell, const std::string& message) {
    log_line(message);
    shell.exit_status = 1;
    if (shell.window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell.window));
    g_application_quit(G_APPLICATION(shell.app));
}

void install_shell_hooks(Shell& shell) {
    Shell* s = &shell;
    shell.services->emit = make_event_sink(shell);
    shell.services->shell.show_window = [s](WindowHandle handle) { return show_main_window(*s, handle.view); };
    shell.services->shell.main_window_focused = [s] { return s->focused.load(); };
    shell.services->shell.allow_asset = [s](const std::string& canonical) {
        if (s->assets) s->assets->allow(canonical);
    };
    install_gtk_dialogs(*shell.services);
    // ffmpeg children must not outlive the program: the process ends without waiting for tasks.
    add_loop_end_hook([] { media::kill_all_children(); });
}

void install_menus(Shell& shell) {
    // Set-up registers the registry; a set-up that left it out still gets working menus.
    if (!shell.services->managed.menus) shell.services->managed.menus = std::make_shared<MenuRegistry>();
    auto registry = shell.services->managed.menus;
    Shell* s = &shell;
    shell.menu_host.on_click = [s](const std::string& id) { on_menu_event(*s->services, id); };
    registry->native = make_menu_native(&shell.menu_host);
    install_quit_before_bar(&shell.menu_host);
}

void on_second_instance(Shell& shell, const std::vector<std::string>& args);

void first_start(Shell& shell, const std::vector<std::string>& args) {
    mark_start("command line");
    shell.started = true;
    FolderSources sources = folder_sources_from_environment();
    auto folders = resolve_folders(sources);
    if (!folders.ok()) {
        fail_start(shell, "set-up failed: " + error_to_json(folders.error()).dump());
        return;
    }
    shell.folders = folders.value();
    // The web view keeps its website data under these folders; set-up creates them too.
    g_mkdir_with_parents(shell.folders.data_dir.c_str(), 0777);
    g_mkdir_with_parents(shell.folders.cache_dir.c_str(), 0777);
    // A start the session bus did not hand over (none, or another bus) still finds a program that
    // runs on the same data, and hands over to it.
    switch (claim_data_folder(shell.folders.data_dir, args)) {
        case InstanceClaim::first:
            break;
        case InstanceClaim::handed_over:
            g_application_quit(G_APPLICATION(shell.app));
            return;
        case InstanceClaim::refused:
            fail_start(shell, "Mirvane already runs with the data in " + shell.folders.data_dir +
                                  " and did not take this start's files; a second program on the same data is not started.");
            return;
        case InstanceClaim::unusable_lock:
            fail_start(shell, "Mirvane cannot tell whether it already runs with the data in " + shell.folders.data_dir +
                                  ", as its lock file there cannot be used (the line above says why); a second "
                                  "program on the same data is not started.");
            return;
        case InstanceClaim::too_big:
            fail_start(shell, "Mirvane already runs with the data in " + shell.folders.data_dir +
                                  ", and this start names more than can be handed to it (at most " +
                                  std::to_string(kMostHandedArguments) + " arguments and " +
                                  std::to_string(kMostHandedBytes / 1024) +
                                  " KiB in all); nothing was opened. Open the files from the running Mirvane.");
            return;
    }
    shell.assets = std::make_unique<AssetAccess>(shell.folders.data_dir, shell.folders.cache_dir);

    create_web_view(shell);
    mark_start("web view made");
    create_main_window(shell);
    install_shell_hooks(shell);
    mark_start("window made");

    start_show_fallback(shell);
    auto setup = setup_app(*shell.services, SetupOptions{.sources = sources, .args = args});
    if (!setup.ok()) {
        fail_start(shell, "set-up failed: " + error_to_json(setup.error()).dump());
        return;
    }
    install_menus(shell);
    Shell* s = &shell;
    listen_for_later_starts(shell.folders.data_dir, [s](std::vector<std::string> later) { on_second_instance(*s, later); });
    // The program ends with its window: from then on a later start waits for it to be gone.
    if (shell.window != nullptr)
        g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { stop_listening_for_later_starts(); }), nullptr);
    mark_start("set-up done");
}

void on_second_instance(Shell& shell, const std::vector<std::string>& args) {
    // Relative paths are ignored: the second start's working folder is not used.
    open_project_args(*shell.services, args);
    // Focus only: a hidden or minimised window is not shown by a second start.
    if (shell.window != nullptr && gtk_widget_get_visible(GTK_WIDGET(shell.window))) {
        if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(shell.window)))
            gdk_window_focus(w, GDK_CURRENT_TIME);
    }
}

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto args = arguments_of(cmdline);
    if (!shell->started) {
        first_start(*shell, args);
        return shell->exit_status;
    }
    on_second_instance(*shell, args);
    return 0;
}

}  // namespace

int run_shell(int argc, char** argv, Services& services, const CommandTable& commands) {
    // Kept alive for the whole process: tasks may still hold pointers into it when the loop ends.
    static Shell shell;
    shell.services = &services;
    shell.commands = &commands;
    shell.automation = automation_requested(argc, argv);
    shell.app = gtk_application_new(kAppIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), &shell);
    g_signal_connect(shell.app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer) { stop_listening_for_later_starts(); }), nullptr);
    int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
    // A dialog still waiting would otherwise hold a blocking-pool thread when the runtime stops.
    if (auto dialogs = services.shell.dialogs; dialogs && dialogs->close) dialogs->close();
    return status != 0 ? status : shell.exit_status;
}

}  // namespace mirvane_lib::shell
