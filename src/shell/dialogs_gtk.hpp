// The program's dialog service: GTK's native file chooser (GtkFileChooserNative, which goes through
// the desktop portal when there is one), shown on the GTK main thread.
#pragma once

#include <memory>

#include "core/dialogs.hpp"
#include "core/dispatcher.hpp"

namespace mirvane_lib {

// A service whose `show` may be called from any thread: it posts the dialog to the main loop with
// an idle source and returns; the answer is called on the main thread when the user responds.
// `close` answers every open dialog as cancelled (call it when the main loop ends, before the
// runtime stops).
std::shared_ptr<DialogService> gtk_dialog_service();

// Sets services.shell.dialogs to the GTK service. Call after gtk_init, before commands run.
void install_gtk_dialogs(Services& services);

}  // namespace mirvane_lib
