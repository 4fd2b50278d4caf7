/*
 * Follows a desktop notification from the stored on/off setting, through the wording for a
 * finished job, to its delivery over D-Bus. Delivery is tested on a private bus: a helper class
 * starts a bus daemon, serves the notification interface on its own thread and records each title
 * and body under a mutex. Tests connect to that bus as ordinary clients, send, and then compare
 * what was recorded. The helper's constructor returns after its service is ready or a time limit
 * has passed, so tests check their own connection first.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/notify.hpp"
#include "core/settings.hpp"
#include "core/state.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

// POSIX leaves this declaration to the program; posix_spawn below hands the variable on so the
// child gets the same environment.
extern char** environ;

using namespace mirvane_lib;
using test_support::read_text;
using test_support::TempFolder;
using test_support::write_text;

namespace {

TEST(ReadSettings, AnythingButAWellFormedBooleanMeansOn) {
    // The fallback is on. False needs a whole valid document whose top-level object holds the
    // member once, as a boolean: a duplicate, trailing text or a cut-off "fal" gives true, and a
    // nested member of the same name is ignored.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},
        {"{\"notifications\": false}", false},
        {"{\n  \"notifications\": true\n}", true},
        {"{\"notifications\": \"no\"}", true},
        {"{\"notifications\": fal", true},
        {"{\"notifications\": false, \"notifications\": false}", true},
        {"{\"notifications\": false} x", true},
        {"[false]", true},
        {"{}", true},
        {"{\"other\": 1, \"notifications\": false}", false},
        {"{\"nested\": {\"notifications\": true}, \"notifications\": false}", false},
        {"", true},
    };
    for (const auto& [content, expected] : cases) {
        TempFolder tmp;
        // No file and an empty file are separate cases, so the file is only written when there is
        // content.
        if (content) write_text(settings_path(tmp.path()), *content);
        EXPECT_EQ(read_settings(tmp.path()).notifications, expected) << content.value_or("(no file)");
    }
}

TEST(WriteSettings, WritesThreeLinesAndReplacesOtherMembers) {
    TempFolder tmp;
    write_text(settings_path(tmp.path()), "{\"notifications\": true, \"old\": 1}");
    // The file is rewritten, not merged: "old" is gone afterwards, and there is no newline after
    // the closing brace.
    ASSERT_TRUE(write_settings(tmp.path(), Settings{.notifications = false}).ok());
    EXPECT_EQ(read_text(settings_path(tmp.path())), "{\n  \"notifications\": false\n}");
    EXPECT_FALSE(read_settings(tmp.path()).notifications);
    // The JSON value itself dumps compactly; the indentation belongs to the file.
    EXPECT_EQ(settings_to_json(Settings{.notifications = true}).dump(), "{\"notifications\":true}");
}

TEST(NotificationText, NamesEachKindOfFinishedJob) {
    // The first count is files that finished, the second files that did not. The finished title is
    // singular only for a single conversion in total: {1, 0} gives "Conversion finished", while
    // {1, 2} gives the plural with "1 file ready". The 90-character name shows that long names are
    // not shortened.
    const std::pair<JobDone, NotificationText> cases[] = {
        {job_done::ExportFinished{"trip.mp4"}, {"Export finished", "trip.mp4 is ready."}},
        {job_done::ExportFailed{}, {"Export didn't finish", "Open Mirvane to see why."}},
        {job_done::OptimisedCopyReady{"a.mov"}, {"Optimised copy ready", "a.mov now plays smoothly."}},
        {job_done::DownloadFinished{"sea.mp4"}, {"Download finished", "sea.mp4 is ready to use."}},
        {job_done::DownloadFinished{std::string(90, 'n')}, {"Download finished", std::string(90, 'n') + " is ready to use."}},
        {job_done::ConversionsEnded{1, 0}, {"Conversion finished", "Your file is ready."}},
        {job_done::ConversionsEnded{2, 0}, {"Conversions finished", "2 files are ready."}},
        {job_done::ConversionsEnded{0, 1}, {"Conversion didn't finish", "1 file didn't finish. Open Mirvane to see why."}},
        {job_done::ConversionsEnded{0, 3}, {"Conversion didn't finish", "3 files didn't finish. Open Mirvane to see why."}},
        {job_done::ConversionsEnded{3, 1}, {"Conversions finished", "3 files ready, 1 didn't finish."}},
        {job_done::ConversionsEnded{1, 2}, {"Conversions finished", "1 file ready, 2 didn't finish."}},
    };
    for (const auto& [kind, expected] : cases) {
        NotificationText got = notification_text(kind);
        EXPECT_EQ(got.title, expected.title);
        EXPECT_EQ(got.body, expected.body);
    }
}

// A private message bus with a stand-in notification service that records what it is sent.
class StandInNotifications {
public:
    StandInNotifications() {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the daemon; the copy made on descriptor 1 by
        // adddup2 does not carry the flag and stays open as its output.
        if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        config_ = tmp_ / "bus.conf";
        // The socket lives in the temporary folder, apart from the user's own session bus. The
        // policy has to allow owning names, because the service thread claims the notification
        // name.
        write_text(config_,
                   "<busconfig><type>session</type><listen>unix:dir=" + tmp_.path() +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        std::string config_arg = "--config-file=" + config_;
        // With --nofork the spawned process is the daemon itself, so pid_ is the right process to
        // stop later. The address is printed to descriptor 1, which is the pipe.
        const char* argv[] = {"/usr/bin/dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
        // The -1 makes the destructor skip the kill, where -1 would address far more than one
        // process.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char c;
        // Reads the address byte by byte up to the newline. The parent's write end is already
        // closed, so a daemon that exits early ends the loop through end of file, and one that
        // says nothing ends it after ten seconds.
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(out[0]);
        // Started only now because serve connects with address_, which must be complete and is not
        // changed afterwards.
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(m_);
        // The predicate covers a thread that became ready before this wait began, as well as
        // spurious wake-ups.
        ready_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
    }
    ~StandInNotifications() {
        // The loop has to be told to quit before the join, since serve returns only when its loop
        // ends. The daemon is stopped last, and waitpid keeps it from staying behind as a zombie.
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        thread_.join();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Returns a new connection that the caller must unref, or null on failure. The message bus
    // flag makes GDBus register with the daemon, which a client needs before it can call others.
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    std::vector<std::pair<std::string, std::string>> received() {
        // Hands out a copy, because the service thread may append to the list at the same time.
        std::lock_guard guard(m_);
        return received_;
    }

private:
    void serve() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default at registration.
        // Without this push they would go to the global context, whose loop nobody runs here.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = connect();
        if (bus != nullptr) {
            // GDBus checks incoming calls against this description, so the argument types must
            // agree with the format string that unpacks them below.
            static const char xml[] =
                "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
                "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
                "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
                "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
                "</method></interface></node>";
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer self) {
                    const gchar *app, *icon, *title, *body;
                    guint32 replaces;
                    // The "&s" strings point into params and end with it, so the handler copies
                    // the two it needs. Null skips the values that are not recorded.
                    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &title, &body, nullptr,
                                  nullptr, nullptr);
                    auto* me = static_cast<StandInNotifications*>(self);
                    {
                        std::lock_guard guard(me->m_);
                        me->received_.emplace_back(title, body);
                    }
                    // The reply goes out after the entry is stored, so a sender that waits for it
                    // finds the entry in received() straight away.
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
                },
                nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            // The name is requested after the object is registered, so a client that can see the
            // name also finds the object behind it.
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            if (owned != nullptr) g_variant_unref(owned);
            g_dbus_node_info_unref(info);
        }
        {
            std::lock_guard guard(m_);
            // Set even when the connection failed, so the constructor does not sit out its whole
            // time limit.
            ready_ = true;
        }
        ready_cv_.notify_all();
        g_main_loop_run(loop_);
        if (bus != nullptr) g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop_);
        g_main_context_unref(context);
    }

    TempFolder tmp_;
    std::string config_;
    pid_t pid_ = -1;
    std::string address_;
    std::thread thread_;
    // Atomic because the service thread sets it and the destructor reads it from another thread.
    std::atomic<GMainLoop*> loop_{nullptr};
    std::mutex m_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    std::vector<std::pair<std::string, std::string>> received_;
};

TEST(DesktopNotification, ReachesTheSessionNotificationService) {
    StandInNotifications service;
    GDBusConnection* bus = service.connect();
    ASSERT_NE(bus, nullptr) << "the private bus did not start";
    // The call has to wait for the service's reply, since the list is read immediately afterwards.
    EXPECT_TRUE(show_desktop_notification(bus, "Export finished", "trip.mp4 is ready."));
    auto got = service.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "Export finished");
    EXPECT_EQ(got[0].second, "trip.mp4 is ready.");
    g_object_unref(bus);
}

TEST(NotifyJobDone, StaysQuietWhenTheWindowHasFocusOrNotificationsAreOff) {
    StandInNotifications service;
    GDBusConnection* bus = service.connect();
    ASSERT_NE(bus, nullptr);
    TempFolder data;
    auto state = std::make_shared<AppState>();
    state->data_dir = data.path();
    Services app;
    app.managed.state = state;
    bool focused = true;
    // Captures by reference, so changing focused below changes what the next call sees.
    app.shell.main_window_focused = [&focused] { return focused; };

    // No settings file exists yet, which means on, so focus is the only reason for silence here.
    notify_job_done(app, job_done::ExportFailed{}, bus);
    EXPECT_TRUE(service.received().empty()) << "the user is looking at the window";

    focused = false;
    // Focus is out of the way now and only the setting blocks. Nothing is reloaded by hand between
    // the calls, so the file has to be consulted again for each job.
    ASSERT_TRUE(write_settings(data.path(), Settings{.notifications = false}).ok());
    notify_job_done(app, job_done::ExportFailed{}, bus);
    EXPECT_TRUE(service.received().empty()) << "switched off in the settings";

    ASSERT_TRUE(write_settings(data.path(), Settings{.notifications = true}).ok());
    notify_job_done(app, job_done::ConversionsEnded{2, 0}, bus);
    auto got = service.received();
    // Exactly one entry also proves that neither of the two earlier calls arrived late.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"Conversions finished", "2 files are ready."}));
    g_object_unref(bus);
}

}  // namespace
