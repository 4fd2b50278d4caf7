#include "library/watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "library/scan.hpp"
#include "library/state.hpp"
#include "library/walker.hpp"
#include "projects/path_text.hpp"

namespace mirvane_lib::library {

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                      IN_EXCL_UNLINK;
constexpr std::size_t kBatchLimit = 10001;

#ifdef MIRVANE_TEST_SEAMS
std::atomic<std::size_t> test_watch_limit{0};  // 0: the system's own
#endif
constexpr auto kQuiet = std::chrono::milliseconds(500);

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
    return rel && !rel->empty() && is_skipped_folder(projects::lossy_utf8(projects::final_component(path)));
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
    {
        std::lock_guard guard(w->watches_lock_);
        if (w->watches_.empty()) return nullptr;
    }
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
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
}

std::size_t SourceWatcher::watch_count() {
    std::lock_guard guard(watches_lock_);
    return watches_.size();
}

// Watches a folder and the folders below it, never through a symbolic link (IN_DONT_FOLLOW and
// the walker's own rule), so a link cannot lead the watch out of the root or round a loop.
void SourceWatcher::add_tree(const std::string& folder, std::size_t depth) {
    std::vector<std::pair<std::string, std::size_t>> todo{{folder, depth}};
    while (!todo.empty()) {
        auto [path, d] = std::move(todo.back());
        todo.pop_back();
        int wd = -1;
#ifdef MIRVANE_TEST_SEAMS
        if (std::size_t limit = test_watch_limit.load(); limit != 0 && watch_count() >= limit)
            errno = ENOSPC;
        else
#endif
            wd = ::inotify_add_watch(fd_, path.c_str(), kFolderMask);
        if (wd < 0) {
            if (errno == ENOSPC) {
                // The system's limit: keep the watches made so far, tell the interface once, and
                // let the source work with what it has.
                bool first = false;
                {
                    std::lock_guard guard(watches_lock_);
                    first = !limit_reached_;
                    limit_reached_ = true;
                }
                if (first && on_watch_limit_) on_watch_limit_();
                return;
            }
            continue;
        }
        {
            // A folder moved inside the root is watched again from its new place, which gives back
            // the same descriptor: its path is updated here.
            struct stat st {};
            bool known = ::lstat(path.c_str(), &st) == 0;
            std::lock_guard guard(watches_lock_);
            watches_[wd] = Watched{path, known ? st.st_dev : 0, known ? st.st_ino : 0};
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
                if (is_dir && !is_skipped_folder(projects::lossy_utf8(name))) subs.push_back(join(path, name));
            }
            ::closedir(dir);
            for (auto& s : subs) todo.emplace_back(std::move(s), d + 1);
        }
    }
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
        for (int d : stale) watches_.erase(d);
    }
    for (int d : stale) ::inotify_rm_watch(fd_, d);
}

void SourceWatcher::read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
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

void SourceWatcher::handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost: only a walk of the whole source can tell what changed.
        channel_->send({root_, true});
        return;
    }
    std::string folder;
    {
        std::lock_guard guard(watches_lock_);
        auto it = watches_.find(event.wd);
        if (it == watches_.end()) return;
        folder = it->second.path;
        if (event.mask & IN_IGNORED) {
            watches_.erase(it);
            return;
        }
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
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
        std::size_t depth = 0;
        if (auto rel = relative_below(root_, path)) depth = static_cast<std::size_t>(std::count(rel->begin(), rel->end(), '/')) + 1;
        if (!skipped_folder_below(root_, path) && depth <= 16) add_tree(path, depth);
    }
    channel_->send({std::move(path), false});
}

void start_source_watcher(const std::shared_ptr<SourceState>& source, WatchHooks hooks) {
    auto channel = std::make_shared<WatchChannel>();
    auto watcher = SourceWatcher::start(source->root, channel, hooks.on_watch_limit);
    if (!watcher) return;
    std::weak_ptr<SourceState> weak = source;
    watcher->adopt_applier(std::thread(apply_watch_events, channel, weak, hooks.emit));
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
        if (!path_under(root, p) || is_skipped_path(root, p)) continue;
        auto meta = read_meta_no_follow(p);
        if (!meta) {
            std::string text = projects::lossy_utf8(p);
            auto remove_rows = [&] {
                if (source.store) remove_rows_under(*source.store, source.id, text);
            };
            if (index_remove_under(source.index, text, remove_rows)) changed = true;
            continue;
        }
        if (meta->folder) {
            if (skipped_folder_below(root, p)) continue;
            FolderWalker walker(p);
            std::vector<WalkEntry> entries;
            while (!walker.next_batch(5000, entries)) {
            }
            for (auto& entry : entries) {
                std::string parent(projects::parent_folder(entry.path));
                auto rel = relative_below(root, parent);
                entry.folder = rel ? projects::lossy_utf8(*rel) : std::string();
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

#ifdef MIRVANE_TEST_SEAMS
void set_watch_limit_for_tests(std::optional<std::size_t> watches) { test_watch_limit.store(watches.value_or(0)); }
#endif

}  // namespace mirvane_lib::library
