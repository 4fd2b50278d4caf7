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
#include "shell/gtk_display.hpp"


using namespace mirvane_test;

namespace {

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
    TempDir folder;
    run_on_private_display("DISABLED_GtkDialogChild.*", {"MIRVANE_GTK_DIALOG_FOLDER=" + folder.path}, 30);
}
