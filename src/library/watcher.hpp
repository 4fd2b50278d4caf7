// Keeps a scanned source current: an inotify watch over the root and every folder below it, whose
// notifications go through an unbounded channel to an applying thread that updates the index and
// the database in batches and tells the interface with `library-changed`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/inotify.h>
#include <sys/types.h>

#include "core/dispatcher.hpp"

namespace mirvane_lib::library {

struct SourceState;

// One changed path, or a request to walk the whole source again (the kernel dropped events).
struct WatchMessage {
    std::string path;
    bool rescan = false;
};

// First in, first out, unbounded; receivers learn when the sender has gone.
class WatchChannel {
public:
    void send(WatchMessage message);
    void close();
    // The next message; none when closed and empty, or (with a limit) when nothing came in time.
    std::optional<WatchMessage> receive(std::optional<std::chrono::milliseconds> limit);

private:
    std::mutex lock_;  // "channel lock"
    std::condition_variable ready_;
    std::deque<WatchMessage> queue_;
    bool closed_ = false;
};

struct WatchHooks {
    EventSink emit;
    // Called when the system's limit on watches stopped a folder from being watched.
    std::function<void()> on_watch_limit;
};

// Keeps a source's folders watched. It takes at most its share of the user's inotify watches (half
// of fs.inotify.max_user_watches for all sources together), so that other programs keep theirs;
// folders beyond it stay unwatched, their changes found by the rescans that lost events start.
// Folders that could not be watched are tried again when they can be: a folder that becomes
// readable (its parent reports the change of mode), a root that is deleted and made again (its
// parent folder is watched for that name), and folders on a drive mounted again (the system's
// mount table is watched too).
class SourceWatcher {
public:
    // Watches `root` and every folder below it; none when inotify cannot be had or neither the
    // root nor its parent folder can be watched.
    static std::unique_ptr<SourceWatcher> start(const std::string& root, std::shared_ptr<WatchChannel> channel,
                                                std::function<void()> on_watch_limit);
    ~SourceWatcher();
    SourceWatcher(const SourceWatcher&) = delete;
    SourceWatcher& operator=(const SourceWatcher&) = delete;

    // The thread that applies this watcher's batches; owned here so that it ends with the watch.
    void adopt_applier(std::thread thread) { applier_ = std::move(thread); }
    std::size_t watch_count();

private:
    SourceWatcher() = default;
    void read_loop();
    void handle(const ::inotify_event& event);
    void handle_parent(const ::inotify_event& event);
    // Adds watches for a folder and those below it that are not watched yet; answers whether any
    // was added.
    bool add_tree(const std::string& folder, std::size_t depth);
    int add_watch(const std::string& path, std::uint32_t mask);
    void watch_parent();
    void mounts_changed();
    bool watched(const std::string& path);
    void forget(int wd);
    void forget_moved(int wd);

    std::string root_;
    int fd_ = -1;
    int wake_ = -1;
    int mounts_ = -1;  // the system's mount table, readable for a change
    int parent_wd_ = -1;  // the root's parent folder, for the root's own coming back
    std::shared_ptr<WatchChannel> channel_;
    std::function<void()> on_watch_limit_;
    struct Watched {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::mutex watches_lock_;  // "watches lock"
    std::unordered_map<int, Watched> watches_;
    std::unordered_map<std::string, int> by_path_;
    bool limit_reached_ = false;
    std::thread reader_;
    std::thread applier_;
};

// A source's watch made before its walk, so that a change made while the walk runs, or between its
// end and the applying thread's start, is not missed: its paths wait in the channel until then.
struct EarlyWatch {
    std::shared_ptr<WatchChannel> channel;
    std::unique_ptr<SourceWatcher> watcher;  // none when the root cannot be watched
};
EarlyWatch watch_before_walk(const std::string& root, const WatchHooks& hooks);

// Makes the watcher for a source, puts it into the source's slot and starts its applying thread.
// A source whose root cannot be watched stays unwatched, without a message.
void start_source_watcher(const std::shared_ptr<SourceState>& source, WatchHooks hooks);
// The same with a watch made before the source's walk; what it gathered is applied first.
void start_source_watcher(const std::shared_ptr<SourceState>& source, EarlyWatch early, WatchHooks hooks);

// The applying thread's body: batches of paths until the channel closes, the source is gone, or
// its stop flag is seen after a batch.
void apply_watch_events(std::shared_ptr<WatchChannel> channel, std::weak_ptr<SourceState> source, EventSink emit);

// Applies one batch to the source; answers whether anything changed.
bool apply_batch(SourceState& source, std::vector<WatchMessage> batch);

#ifdef MIRVANE_TEST_SEAMS
// Tests make the system's watch limit appear after this many watches per watcher; nullopt restores
// the real limit.
void set_watch_limit_for_tests(std::optional<std::size_t> watches);
// Tests stand in a value for fs.inotify.max_user_watches; nullopt reads the system's again.
void set_max_user_watches_for_tests(std::optional<std::size_t> watches);
// The inotify watches all watchers of the process hold.
std::size_t watches_in_use();
// Tests run `hook` at the start of every batch an applying thread applies (empty: none).
void set_batch_hook_for_tests(std::function<void()> hook);
#endif

}  // namespace mirvane_lib::library
