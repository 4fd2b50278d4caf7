#include "shell/dialogs_gtk.hpp"

#include <mutex>

#include <gtk/gtk.h>

namespace mirvane_lib {

namespace {

// One dialog between the command that asked for it and the main thread that shows it. Whoever
// finishes it first (the user's response, the service closing, the main loop dropping the source
// unrun) calls the answer; later finishes do nothing.
struct PendingDialog {
    FileDialogRequest request;
    std::mutex lock;  // "dialog lock": guards `done`, `started` and `answer_to`
    bool done = false;
    bool started = false;  // set on the main thread once the dialog is shown
    std::function<void(DialogAnswer)> answer_to;

    void finish(DialogAnswer a) {
        std::function<void(DialogAnswer)> callback;
        {
            std::lock_guard guard(lock);
            if (done) return;
            done = true;
            callback = std::move(answer_to);
        }
        if (callback) callback(std::move(a));
    }
};

struct GtkDialogs {
    std::mutex lock;  // "dialogs lock": guards `closed` and `open`
    bool closed = false;
    std::vector<std::weak_ptr<PendingDialog>> open;
};

// GTK 3's patterns are case-sensitive: "*.[mM][pP]4" lets clip.MP4 show beside clip.mp4.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

GtkFileChooserAction action_of(DialogKind kind) {
    switch (kind) {
    case DialogKind::Save: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::OpenFile:
    case DialogKind::OpenFiles: return GTK_FILE_CHOOSER_ACTION_OPEN;
    case DialogKind::OpenFolder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    }
    std::abort();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& pending = *static_cast<std::shared_ptr<PendingDialog>*>(data);
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> paths;
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f != nullptr; f = f->next) {
            g_autofree char* path = g_file_get_path(G_FILE(f->data));
            // A location without a local path counts as no choice (for several files, that one
            // entry is dropped).
            if (path != nullptr) paths.emplace_back(path);
            else if (pending->request.kind != DialogKind::OpenFiles) {
                paths.clear();
                break;
            }
        }
        g_slist_free_full(files, g_object_unref);
        if (!paths.empty() || pending->request.kind == DialogKind::OpenFiles) answer = std::move(paths);
    }
    pending->finish(std::move(answer));
    g_object_unref(dialog);  // the reference taken when the dialog was made
}

void free_pending_ref(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingDialog>*>(data); }

gboolean show_on_main(gpointer data) {
    auto& pending = *static_cast<std::shared_ptr<PendingDialog>*>(data);
    const FileDialogRequest& r = pending->request;
    {
        std::lock_guard guard(pending->lock);
        pending->started = true;
    }
    // No parent window: the dialogs belong to no one window of the program.
    GtkFileChooserNative* native = gtk_file_chooser_native_new(r.title.c_str(), nullptr, action_of(r.kind), nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (r.kind == DialogKind::OpenFiles) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (r.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, r.filter->name.c_str());
        for (const auto& e : r.filter->extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
    }
    if (r.start_folder) gtk_file_chooser_set_current_folder(chooser, r.start_folder->c_str());
    if (r.kind == DialogKind::Save) {
        // The chosen file itself is confirmed by the dialog before it is replaced.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (r.file_name) gtk_file_chooser_set_current_name(chooser, r.file_name->c_str());
    }
    g_signal_connect_data(native, "response", G_CALLBACK(on_response), new std::shared_ptr<PendingDialog>(pending),
                          free_pending_ref, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    return G_SOURCE_REMOVE;
}

// Runs after show_on_main, or instead of it when the main loop drops the source unrun: then
// nobody will ever answer, so the waiting thread is told "cancelled".
void idle_destroyed(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<PendingDialog>*>(data);
    bool started;
    {
        std::lock_guard guard((*holder)->lock);
        started = (*holder)->started;
    }
    if (!started) (*holder)->finish(std::nullopt);
    delete holder;
}

void show(const std::shared_ptr<GtkDialogs>& dialogs, const FileDialogRequest& request,
          std::function<void(DialogAnswer)> answer) {
    auto pending = std::make_shared<PendingDialog>();
    pending->request = request;
    pending->answer_to = std::move(answer);
    {
        std::lock_guard guard(dialogs->lock);
        if (dialogs->closed) {
            pending->finish(std::nullopt);
            return;
        }
        std::erase_if(dialogs->open, [](const auto& w) { return w.expired(); });
        dialogs->open.push_back(pending);
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, show_on_main, new std::shared_ptr<PendingDialog>(pending), idle_destroyed);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void close_all(const std::shared_ptr<GtkDialogs>& dialogs) {
    std::vector<std::shared_ptr<PendingDialog>> open;
    {
        std::lock_guard guard(dialogs->lock);
        dialogs->closed = true;
        for (auto& w : dialogs->open)
            if (auto p = w.lock()) open.push_back(std::move(p));
        dialogs->open.clear();
    }
    for (auto& p : open) p->finish(std::nullopt);
}

}  // namespace

std::shared_ptr<DialogService> gtk_dialog_service() {
    auto dialogs = std::make_shared<GtkDialogs>();
    auto service = std::make_shared<DialogService>();
    service->show = [dialogs](const FileDialogRequest& request, std::function<void(DialogAnswer)> answer) {
        show(dialogs, request, std::move(answer));
    };
    service->close = [dialogs] { close_all(dialogs); };
    return service;
}

void install_gtk_dialogs(Services& services) { services.shell.dialogs = gtk_dialog_service(); }

}  // namespace mirvane_lib
