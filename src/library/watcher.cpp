#include "library/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "library/scan.hpp"
#include "library/state.hpp"
#include "library/walker.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                      IN_EXCL_UNLINK;
constexpr std::size_t kBatchLimit = 10001;

#ifdef MIRVANE_TEST_SEAMS
std::atomic<std::size_t> test_watch_limit{0};  // 0: the system's own
std::atomic<std::size_t> test_max_user_watches{0};  // 0: the system's own
std::mutex test_hook_lock;
std::function<void()> test_batch_hook;
#endif
constexpr auto kQuiet = std::chrono::milliseconds(500);

// The inotify watches every watcher of the process holds, against their common share.
std::atomic<std::size_t> in_use{0};

bool path_less(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto key = [](char c) { return c == '/' ? 0 : static_cast<int>(static_cast<unsigned char>(c)) + 1; };
        return key(x) < key(y);
    });
}

std::string join(const std::string& folder, std::string_view name) {
    if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

// A folder below the root that the scan would not enter (cache, .git, a package) is not entered
// here either, so the watcher never lists files that a fresh scan leaves out.
bool skipped_folder_below(const std::string& root, const std::string& path) {
    if (is_skipped_path(root, path)) return true;
    auto rel = relative_below(root, path);
    return rel && !rel->empty() && is_skipped_folder(lossy_utf8(final_component(path)));
}

}  // namespace

void WatchChannel::send(WatchMessage message) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(message));
    }
    ready_.notify_one();
}

void WatchChannel::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<WatchMessage> WatchChannel::receive(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock guard(lock_);
    auto has = [&] { return !queue_.empty() || closed_; };
    if (limit)
        ready_.wait_for(guard, *limit, has);
    else
        ready_.wait(guard, has);
    if (queue_.empty()) return std::nullopt;
    WatchMessage m = std::move(queue_.front());
    queue_.pop_front();
    return m;
}

// The share of the user's inotify watches that all sources together may hold: half of
// fs.inotify.max_user_watches, read once. None when the value cannot be read (the kernel's own
// limit then stops us, and is told the same way).
static std::optional<std::size_t> watch_share() {
#ifdef MIRVANE_TEST_SEAMS
    if (std::size_t v = test_max_user_watches.load(); v != 0) return v / 2;
#endif
    static const std::optional<std::size_t> share = []() -> std::optional<std::size_t> {
        std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re");
        if (f == nullptr) return std::nullopt;
        char text[32] = {};
        std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        std::size_t value = 0;
        auto [end, ec] = std::from_chars(text, text + n, value);
        (void)end;
        if (ec != std::errc() || value == 0) return std::nullopt;
        return value / 2;
    }();
    return share;
}

std::unique_ptr<SourceWatcher> SourceWatcher::start(const std::string& root, std::shared_ptr<WatchChannel> channel,
                                                    std::function<void()> on_watch_limit) {
    std::unique_ptr<SourceWatcher> w(new SourceWatcher());
    w->root_ = root;
    w->channel_ = std::move(channel);
    w->on_watch_limit_ = std::move(on_watch_limit);
    w->fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    w->wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->fd_ < 0 || w->wake_ < 0) return nullptr;
    w->add_tree(root, 0);
    w->watch_parent();
    {
        std::lock_guard guard(w->watches_lock_);
        if (w->watches_.empty() && w->parent_wd_ < 0) return nullptr;
    }
    // The mount table reports a change as POLLPRI; a drive mounted again brings back folders.
    w->mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    w->reader_ = std::thread([raw = w.get()] { raw->read_loop(); });
    return w;
}

SourceWatcher::~SourceWatcher() {
    if (reader_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        reader_.join();
    }
    if (channel_) channel_->close();
    if (applier_.joinable()) {
        // The applier may itself hold the last reference to the source that owns this watcher.
        if (applier_.get_id() == std::this_thread::get_id())
            applier_.detach();
        else
            applier_.join();
    }
    {
        std::lock_guard guard(watches_lock_);
        in_use -= watches_.size() + (parent_wd_ >= 0 ? 1 : 0);
    }
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
    if (mounts_ >= 0) ::close(mounts_);
}

std::size_t SourceWatcher::watch_count() {
    std::lock_guard guard(watches_lock_);
    return watches_.size();
}

bool SourceWatcher::watched(const std::string& path) {
    std::lock_guard guard(watches_lock_);
    return by_path_.contains(path);
}

// One watch within the share, counted in `in_use` (the caller gives the count back when the
// descriptor was already watched); -1 with errno ENOSPC when the share or the system's limit is
// reached (told once), or the call's own errno.
int SourceWatcher::add_watch(const std::string& path, std::uint32_t mask) {
    auto share = watch_share();
#ifdef MIRVANE_TEST_SEAMS
    if (std::size_t limit = test_watch_limit.load(); limit != 0 && watch_count() >= limit) share = 0;
#endif
    int wd = -1;
    if (share && in_use.fetch_add(1) >= *share) {
        --in_use;
        errno = ENOSPC;
    } else {
        if (!share) ++in_use;
        wd = ::inotify_add_watch(fd_, path.c_str(), mask);
        if (wd < 0) {
            int saved = errno;
            --in_use;
            errno = saved;
        }
    }
    if (wd < 0 && errno == ENOSPC) {
        // Keep the watches made so far, tell the interface once, and let the source work with
        // what it has.
        bool first = false;
        {
            std::lock_guard guard(watches_lock_);
            first = !limit_reached_;
            limit_reached_ = true;
        }
        if (first && on_watch_limit_) on_watch_limit_();
        errno = ENOSPC;
    }
    return wd;
}

// The root's parent, watched for the root's name only: a root deleted or moved away and then made
// again, or unreadable and then readable, comes back through it.
void SourceWatcher::watch_parent() {
    std::string_view parent = parent_folder(root_);
    if (parent.empty() || root_ == "/") return;
    {
        std::lock_guard guard(watches_lock_);
        if (parent_wd_ >= 0) return;
    }
    int wd = add_watch(std::string(parent), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return;
    std::lock_guard guard(watches_lock_);
    if (watches_.contains(wd) || parent_wd_ >= 0) {
        --in_use;  // already watched: never count one descriptor twice
        return;
    }
    parent_wd_ = wd;
}

void SourceWatcher::forget(int wd) {
    auto it = watches_.find(wd);
    if (it == watches_.end()) return;
    auto at = by_path_.find(it->second.path);
    if (at != by_path_.end() && at->second == wd) by_path_.erase(at);
    watches_.erase(it);
    --in_use;
}

// Watches a folder and the folders below it, never through a symbolic link (IN_DONT_FOLLOW and
// the walker's own rule), so a link cannot lead the watch out of the root or round a loop.
bool SourceWatcher::add_tree(const std::string& folder, std::size_t depth) {
    bool added = false;
    std::vector<std::pair<std::string, std::size_t>> todo{{folder, depth}};
    while (!todo.empty()) {
        auto [path, d] = std::move(todo.back());
        todo.pop_back();
        int wd = add_watch(path, kFolderMask);
        if (wd < 0) {
            if (errno == ENOSPC) return added;
            // Unreadable or gone: its parent's watch tells when it can be tried again.
            continue;
        }
        {
            // A folder moved inside the root is watched again from its new place, which gives back
            // the same descriptor: its path is updated here.
            struct stat st {};
            bool known = ::lstat(path.c_str(), &st) == 0;
            std::lock_guard guard(watches_lock_);
            auto it = watches_.find(wd);
            if (it == watches_.end()) {
                added = true;
            } else {
                --in_use;
                auto at = by_path_.find(it->second.path);
                if (at != by_path_.end() && at->second == wd) by_path_.erase(at);
            }
            watches_[wd] = Watched{path, known ? st.st_dev : 0, known ? st.st_ino : 0};
            by_path_[path] = wd;
        }
        if (d >= 16) continue;
        if (DIR* dir = ::opendir(path.c_str())) {
            std::vector<std::string> subs;
            while (dirent* e = ::readdir(dir)) {
                std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                bool is_dir = e->d_type == DT_DIR;
                if (e->d_type == DT_UNKNOWN) {
                    auto meta = read_meta_no_follow(join(path, name));
                    is_dir = meta && meta->folder;
                }
                if (is_dir && !is_skipped_folder(lossy_utf8(name))) subs.push_back(join(path, name));
            }
            ::closedir(dir);
            for (auto& s : subs) todo.emplace_back(std::move(s), d + 1);
        }
    }
    return added;
}

// A watched folder has moved. When it moved within the root, its IN_MOVED_TO (read before this
// event) has already watched it again under its new path. Otherwise it left the root: its watch
// and the watches below it would go on reporting under paths that no longer name them.
void SourceWatcher::forget_moved(int wd) {
    std::vector<int> stale;
    {
        std::lock_guard guard(watches_lock_);
        auto it = watches_.find(wd);
        if (it == watches_.end()) return;
        struct stat st {};
        if (::lstat(it->second.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == it->second.dev &&
            st.st_ino == it->second.ino)
            return;
        std::string old = it->second.path;
        for (const auto& [d, w] : watches_)
            if (path_under(old, w.path)) stale.push_back(d);
        for (int d : stale) forget(d);
    }
    for (int d : stale) ::inotify_rm_watch(fd_, d);
}

// The mount table changed: folders on a drive that was mounted again are watched anew (the
// watches of an unmounted drive are gone), the root's parent too, and the whole source is walked.
void SourceWatcher::mounts_changed() {
    bool added = add_tree(root_, 0);
    watch_parent();
    if (added) channel_->send({root_, true});
}

void SourceWatcher::read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[3] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}, {mounts_, POLLPRI, 0}};
        if (::poll(fds, mounts_ >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (mounts_ >= 0 && (fds[2].revents & (POLLPRI | POLLERR))) {
            // Reading the table to its end is what clears the change.
            char table[4096];
            ::lseek(mounts_, 0, SEEK_SET);
            while (::read(mounts_, table, sizeof table) > 0) {
            }
            mounts_changed();
        }
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                handle(*event);
                p += sizeof(inotify_event) + event->len;
            }
        }
    }
}

void SourceWatcher::handle_parent(const inotify_event& event) {
    if (event.mask & IN_IGNORED) {
        std::lock_guard guard(watches_lock_);
        parent_wd_ = -1;
        --in_use;
        return;
    }
    if (event.len == 0 || final_component(root_) != std::string_view(event.name)) return;
    if (!(event.mask & IN_ISDIR)) return;
    // The root is back (made again, moved back, or readable now): watch what is not watched yet
    // and walk it.
    if (add_tree(root_, 0) || (event.mask & (IN_CREATE | IN_MOVED_TO))) channel_->send({root_, false});
}

void SourceWatcher::handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost: only a walk of the whole source can tell what changed.
        channel_->send({root_, true});
        return;
    }
    bool parent = false;
    {
        std::lock_guard guard(watches_lock_);
        parent = event.wd == parent_wd_ && parent_wd_ >= 0;
    }
    if (parent) {
        handle_parent(event);
        return;
    }
    std::string folder;
    {
        std::lock_guard guard(watches_lock_);
        auto it = watches_.find(event.wd);
        if (it == watches_.end()) return;
        folder = it->second.path;
        if (event.mask & IN_IGNORED) {
            forget(event.wd);
            return;
        }
    }
    if (event.mask & IN_UNMOUNT) {
        // The folder's drive went away with everything on it: only a whole walk drops their items.
        channel_->send({root_, true});
        return;
    }
    if (event.mask & IN_MOVE_SELF) forget_moved(event.wd);
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        channel_->send({folder, false});
        return;
    }
    if (event.len == 0) {
        channel_->send({folder, false});
        return;
    }
    std::string path = join(folder, event.name);
    bool created = event.mask & (IN_CREATE | IN_MOVED_TO);
    // A folder that could not be watched (unreadable then) is tried again when its mode changes.
    bool retry = (event.mask & IN_ATTRIB) && !watched(path);
    if ((event.mask & IN_ISDIR) && (created || retry)) {
        std::size_t depth = 0;
        if (auto rel = relative_below(root_, path)) depth = static_cast<std::size_t>(std::count(rel->begin(), rel->end(), '/')) + 1;
        if (!skipped_folder_below(root_, path) && depth <= 16) add_tree(path, depth);
    }
    channel_->send({std::move(path), false});
}

EarlyWatch watch_before_walk(const std::string& root, const WatchHooks& hooks) {
    EarlyWatch early{.channel = std::make_shared<WatchChannel>(), .watcher = nullptr};
    early.watcher = SourceWatcher::start(root, early.channel, hooks.on_watch_limit);
    return early;
}

void start_source_watcher(const std::shared_ptr<SourceState>& source, WatchHooks hooks) {
    EarlyWatch early = watch_before_walk(source->root, hooks);
    start_source_watcher(source, std::move(early), std::move(hooks));
}

void start_source_watcher(const std::shared_ptr<SourceState>& source, EarlyWatch early, WatchHooks hooks) {
    auto watcher = std::move(early.watcher);
    if (!watcher) return;
    std::weak_ptr<SourceState> weak = source;
    watcher->adopt_applier(std::thread(apply_watch_events, std::move(early.channel), weak, hooks.emit));
    drop_watcher(*source);
    // A source removed while its scan was ending sets `stop` before it empties the slot, so checking
    // under the lock means no watch outlives the removal; an unused watcher ends below, outside the lock.
    std::lock_guard guard(source->watch_lock);
    if (!source->stop.load()) source->watcher = std::move(watcher);
}

void apply_watch_events(std::shared_ptr<WatchChannel> channel, std::weak_ptr<SourceState> weak, EventSink emit) {
    for (;;) {
        auto first = channel->receive(std::nullopt);
        if (!first) return;
        std::vector<WatchMessage> batch{std::move(*first)};
        while (batch.size() < kBatchLimit) {
            auto next = channel->receive(kQuiet);
            if (!next) break;
            batch.push_back(std::move(*next));
        }
        auto source = weak.lock();
        if (!source || source->stop.load()) return;
        bool changed = apply_batch(*source, std::move(batch));
        // Told while the source is still held: letting go of it may end this thread's watcher.
        if (changed && emit) emit("library-changed", nlohmann::ordered_json(source->id));
        source.reset();
    }
}

bool apply_batch(SourceState& source, std::vector<WatchMessage> batch) {
#ifdef MIRVANE_TEST_SEAMS
    std::function<void()> hook;
    {
        std::lock_guard guard(test_hook_lock);
        hook = test_batch_hook;
    }
    if (hook) hook();
#endif
    const std::string& root = source.root;
    bool changed = false;
    bool rescan = std::any_of(batch.begin(), batch.end(), [](const WatchMessage& m) { return m.rescan; });
    if (rescan) changed = rescan_source(source);
    std::vector<std::string> paths;
    paths.reserve(batch.size());
    for (auto& m : batch)
        if (!m.rescan) paths.push_back(std::move(m.path));
    std::sort(paths.begin(), paths.end(), path_less);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& p : paths) {
        // A removed source stops between paths, so that its removal does not wait for a long batch.
        if (source.stop.load()) break;
        if (!path_under(root, p) || is_skipped_path(root, p)) continue;
        auto meta = read_meta_no_follow(p);
        if (!meta) {
            auto remove_rows = [&] {
                if (source.store) remove_rows_under(*source.store, source.id, p);
            };
            if (index_remove_under(source.index, p, remove_rows)) changed = true;
            continue;
        }
        if (meta->folder) {
            if (skipped_folder_below(root, p)) continue;
            FolderWalker walker(p);
            std::vector<WalkEntry> entries;
            while (!walker.next_batch(5000, entries) && !source.stop.load()) {
            }
            for (auto& entry : entries) {
                std::string parent(parent_folder(entry.path));
                auto rel = relative_below(root, parent);
                entry.folder = rel ? lossy_utf8(*rel) : std::string();
                LibraryItem item = item_from_entry(source.id, entry);
                std::string id = item.id;
                index_upsert(source.index, std::move(item));
                persist_item(source, id);
            }
            if (!entries.empty()) changed = true;
        } else if (meta->regular) {
            if (auto entry = walk_entry_for_file(root, p, *meta)) {
                LibraryItem item = item_from_entry(source.id, *entry);
                std::string id = item.id;
                index_upsert(source.index, std::move(item));
                persist_item(source, id);
                changed = true;
            }
        }
    }
    return changed;
}

std::size_t watches_in_use() { return in_use.load(); }

#ifdef MIRVANE_TEST_SEAMS
void set_watch_limit_for_tests(std::optional<std::size_t> watches) { test_watch_limit.store(watches.value_or(0)); }
void set_max_user_watches_for_tests(std::optional<std::size_t> watches) {
    test_max_user_watches.store(watches.value_or(0));
}
void set_batch_hook_for_tests(std::function<void()> hook) {
    std::lock_guard guard(test_hook_lock);
    test_batch_hook = std::move(hook);
}
#endif

}  // namespace mirvane_lib::library
