// Native file dialogs, seen from the commands: a request record and one service that shows it and
// calls back with the user's answer. A dialog may stay open for minutes, so nothing waits for it
// on a thread: the dialog lives on the main loop and the command's coroutine is resumed by the
// answer. The program installs the GTK service (dialogs_gtk.hpp); mirvane-cli and the tests
// install a queue of scripted answers.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvane_lib {

enum class DialogKind { Save, OpenFile, OpenFiles, OpenFolder };

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileDialogRequest {
    DialogKind kind;
    std::string title;
    std::optional<DialogFilter> filter;
    std::optional<std::string> start_folder;
    std::optional<std::string> file_name;  // Save only
};

// Nothing when the user cancelled; otherwise the chosen local paths (one, or several for
// OpenFiles). A location that is not a local path is left out by the service.
using DialogAnswer = std::optional<std::vector<std::string>>;

struct DialogService {
    // Shows the dialog and returns at once; `answer` is called exactly once, on any thread, when the
    // user has answered (or the dialog was closed).
    std::function<void(const FileDialogRequest&, std::function<void(DialogAnswer)> answer)> show;
    // Answers every open dialog as cancelled and every later one at once. The shell calls it when
    // its event loop ends, before the runtime stops, so no command waits for ever.
    std::function<void()> close;
};

// Scripted answers, taken in order; an empty queue answers as cancelled. Every request shown is
// kept so that tests can look at titles, filters and proposed names.
struct DialogScript {
    std::mutex lock;  // "dialog lock"
    std::deque<DialogAnswer> answers;
    std::vector<FileDialogRequest> shown;

    void push(DialogAnswer answer);
    std::vector<FileDialogRequest> requests();
};
std::shared_ptr<DialogService> scripted_dialog_service(std::shared_ptr<DialogScript> script);
// One scripted answer written as JSON: null (cancelled), a path, or an array of paths. None for
// any other form.
std::optional<DialogAnswer> dialog_answer_from_json(const nlohmann::json& value);

// The nine characters that names may not hold are dropped; at most 80 characters are kept.
// Nothing is trimmed, so an empty result stays empty.
std::string clean_default_name(std::string_view text);

enum class UserFolder { videos, documents };
// The user's folder of that kind as the desktop's user-dirs.dirs assigns it; none when it assigns
// none (or assigns the home folder itself, which the file's convention uses to switch one off).
std::optional<std::string> user_folder(UserFolder kind);
// Parses the text of a user-dirs.dirs file for the key (e.g. "XDG_VIDEOS_DIR").
std::optional<std::string> user_folder_from(std::string_view file_text, std::string_view key,
                                            std::string_view home);
// Where a dialog of that kind starts when the desktop assigns no folder (a fresh account has no
// user-dirs.dirs): the home folder's "Videos" or "Documents" when it exists, else the home folder
// itself; none without a home folder. Without it the dialog would open in the working folder.
std::optional<std::string> unassigned_user_folder(UserFolder kind, const std::string& home);
// `directory` when it is absolute and names an existing folder, else the fallback user folder,
// else the folder above.
std::optional<std::string> start_folder(const std::optional<std::string>& directory, UserFolder fallback);

// The media extensions offered by the media dialogs, in order.
const std::vector<std::string>& media_extensions();

}  // namespace mirvane_lib
