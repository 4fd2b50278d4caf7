#include "shell/automation.hpp"

#include <cstring>

#include <webkit2/webkit2.h>

#include "shell/start_marks.hpp"

namespace mirvane_lib::shell {

#ifdef MIRVANE_TEST_SEAMS

bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) return true;
    return false;
}

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    // The view is read when the driver asks for it, so shell must still be alive and its view set
    // by then.
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    mark_start("automation started");
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Mirvane");
    webkit_application_info_set_version(info, 1, 4, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void enable_automation(Shell& shell) {
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

#else

bool automation_requested(int, char**) { return false; }
void enable_automation(Shell&) {}

#endif

}  // namespace mirvane_lib::shell
