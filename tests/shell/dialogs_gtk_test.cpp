// The GTK dialog service against GTK's own chooser on a private Xvfb display, run in a child
// process because GTK can be set up only once per process.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtk/gtk.h>

#include "shell/dialogs_gtk.hpp"
#include "projects/harness.hpp"

extern char** environ;

using namespace mirvane_test;

namespace {

struct Spawned {
    pid_t pid = 0;
    int stop_signal = SIGKILL;
    ~Spawned() {
        if (pid > 0) {
            ::kill(pid, stop_signal);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Waits for a child's exit for at most `seconds`; -1 when it had to be killed.
int wait_exit(Spawned& child, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        pid_t r = ::waitpid(child.pid, &status, WNOHANG);
        if (r == child.pid) {
            child.pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// The visible file chooser whose title is `title`, if GTK shows one.
GtkWidget* chooser_titled(const char* title) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        const char* t = gtk_window_get_title(GTK_WINDOW(widget));
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget) && t != nullptr &&
            std::string_view(t) == title)
            found = widget;
    }
    g_list_free(windows);
    return found;
}

struct Step {
    const char* title;
    std::function<void(GtkWidget*)> act;  // what the "user" does once the chooser is up
};

// Shows requests from a worker thread while the main loop runs, acting on each chooser in turn.
std::vector<DialogAnswer> run_dialogs(DialogService& service, std::vector<FileDialogRequest> requests,
                                      std::vector<Step> steps) {
    std::vector<DialogAnswer> answers;
    std::thread worker([&] {
        for (const auto& r : requests) {
            std::promise<DialogAnswer> answered;
            service.show(r, [&answered](DialogAnswer a) { answered.set_value(std::move(a)); });
            answers.push_back(answered.get_future().get());
        }
        g_idle_add([](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    });
    std::size_t next = 0;
    auto poll = [&]() {
        if (next < steps.size())
            if (GtkWidget* chooser = chooser_titled(steps[next].title)) steps[next++].act(chooser);
    };
    using Poll = decltype(poll);
    guint timer = g_timeout_add(20, [](gpointer p) -> gboolean { (*static_cast<Poll*>(p))(); return G_SOURCE_CONTINUE; }, &poll);
    gtk_main();
    g_source_remove(timer);
    worker.join();
    return answers;
}

}  // namespace

// Run only as the child of the test below, on the display it made.
TEST(DISABLED_GtkDialogChild, AnswersCancelsAndClose) {
    const char* folder = std::getenv("MIRVANE_GTK_DIALOG_FOLDER");
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto service = gtk_dialog_service();

    // The chooser is shown with the request's title, and the user's cancel reaches the waiting
    // thread as no answer.
    FileDialogRequest save{.kind = DialogKind::Save, .title = "Save project",
                           .filter = DialogFilter{"Mirvane project", {"mirvane"}}, .start_folder = std::string(folder),
                           .file_name = "Film.mirvane"};
    FileDialogRequest open{.kind = DialogKind::OpenFile, .title = "Open project"};
    auto cancel = [](GtkWidget* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); };
    auto answers = run_dialogs(*service, {save, open}, {{"Save project", cancel}, {"Open project", cancel}});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::nullopt);
    EXPECT_EQ(answers[1], std::nullopt);

    // Closing the service answers the open dialog as cancelled, and every later one at once.
    FileDialogRequest media{.kind = DialogKind::OpenFiles, .title = "Add media"};
    auto closed = run_dialogs(*service, {media, media}, {{"Add media", [&](GtkWidget*) { service->close(); }}});
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0], std::nullopt);
    EXPECT_EQ(closed[1], std::nullopt);
}

TEST(GtkDialogs, TheNativeChooserAnswersTheWaitingThreadAndClosingFreesIt) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    TempDir dir;
    // A private display: Xvfb writes the number it took to the pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string displayfd = std::to_string(fds[1]);
    char* xvfb_argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), displayfd.data(),
                         const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1024x768x24"),
                         const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    Spawned xvfb{.pid = 0, .stop_signal = SIGTERM};  // TERM lets it remove its socket and lock
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&xvfb.pid, "/usr/bin/Xvfb", &actions, nullptr, xvfb_argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";

    // Only the variables GTK needs: no session bus, so no portal, and a home of its own.
    std::vector<std::string> env_text = {
        "DISPLAY=:" + number, "HOME=" + dir.path, "XDG_RUNTIME_DIR=" + dir.path, "GTK_USE_PORTAL=0",
        "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "GSETTINGS_BACKEND=memory", "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "MIRVANE_GTK_DIALOG_FOLDER=" + dir.path, "PATH=/usr/bin:/bin"};
    // A sanitized run's settings hold for the child too: GTK's own caches are not leaks of ours.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DISABLED_GtkDialogChild.*";
    std::string also = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), also.data(), nullptr};
    Spawned child;
    ASSERT_EQ(posix_spawn(&child.pid, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);
    EXPECT_EQ(wait_exit(child, 30), 0) << "the dialog child failed (its output is above)";
}
