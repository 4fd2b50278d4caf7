// Desktop notifications when a long background job ends, over the session bus's
// org.freedesktop.Notifications service.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

typedef struct _GDBusConnection GDBusConnection;

namespace mirvane_lib {

struct Services;

namespace job_done {
struct ExportFinished { std::string file_name; };
struct ExportFailed {};
struct OptimisedCopyReady { std::string file_name; };
struct DownloadFinished { std::string file_name; };
struct ConversionsEnded { std::uint32_t done = 0; std::uint32_t failed = 0; };
}  // namespace job_done

using JobDone = std::variant<job_done::ExportFinished, job_done::ExportFailed, job_done::OptimisedCopyReady,
                             job_done::DownloadFinished, job_done::ConversionsEnded>;

struct NotificationText {
    std::string title;
    std::string body;
    friend bool operator==(const NotificationText&, const NotificationText&) = default;
};

NotificationText notification_text(const JobDone& kind);

// Shows a notification unless the main window has the focus or notifications are switched off in
// the settings. Never fails; any failure on the way means no notification. Blocking (a D-Bus call
// with a short time-out): call it from a task or the blocking pool, not while holding a lock.
// `bus` null means the session bus.
void notify_job_done(Services& app, const JobDone& kind, GDBusConnection* bus = nullptr);

// Sends one notification on `bus` (the session bus when null). False when it was not accepted.
bool show_desktop_notification(GDBusConnection* bus, const std::string& title, const std::string& body);

}  // namespace mirvane_lib
