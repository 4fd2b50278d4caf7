#include "links/download.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "core/dispatcher.hpp"
#include "core/jobs.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "links/link.hpp"
#include "links/sniff.hpp"
#include "net/net.hpp"

namespace mirvane_lib::links {

namespace {

namespace fs = std::filesystem;

// Every awaited task here is a named object first, as core/runtime.hpp asks of work taken into a
// coroutine.

AppError not_media_link_error() {
    return AppError::invalid(
        "That link doesn't lead to a video, sound or picture file. If it is a web page, use the file's own link.");
}

// One transfer of a link's file that later requests for the same file wait on. The transfer's
// own caller finishes it; waiters only read the outcome.
struct Flight {
    // A concurrent channel may be sent to from any thread while its receiver waits on another.
    using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

    std::mutex lock;  // "flight lock"
    std::optional<Result<std::string>> outcome;
    std::vector<std::shared_ptr<WakeChannel>> waiters;

    void finish(Result<std::string> result) {
        std::vector<std::shared_ptr<WakeChannel>> wake;
        {
            std::lock_guard guard(lock);
            outcome = std::move(result);
            wake.swap(waiters);
        }
        for (auto& ch : wake) ch->try_send(asio::error_code{}, 1);
    }

    Result<std::string> result() {
        std::lock_guard guard(lock);
        return *outcome;
    }

    // Completes when the transfer has finished, at once when it already has.
    asio::awaitable<void> wait() {
        auto ex = co_await asio::this_coro::executor;
        auto ch = std::make_shared<WakeChannel>(ex, 1);
        {
            std::lock_guard guard(lock);
            if (outcome) co_return;
            waiters.push_back(ch);
        }
        struct Leave {
            Flight* flight;
            std::shared_ptr<WakeChannel> ch;
            ~Leave() {
                std::lock_guard guard(flight->lock);
                auto& w = flight->waiters;
                w.erase(std::remove(w.begin(), w.end(), ch), w.end());
            }
        } leave{this, ch};
        auto [ec, value] = co_await ch->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        (void)value;
        if (ec) {
            // The wait lost a race against its caller's cancel; the transfer goes on.
            std::lock_guard guard(lock);
            if (!outcome) throw asio::system_error(asio::error::operation_aborted);
        }
    }
};

// The transfers under way, by the file they are writing (the folder and the link's name), so
// that no two ever write the same partial file.
struct Flights {
    std::mutex lock;  // "flights lock"
    std::unordered_map<std::string, std::shared_ptr<Flight>> running;
};

Flights& flights() {
    static Flights all;
    return all;
}

// The running transfer of `key`, or a new one that the caller owns (second member true).
std::pair<std::shared_ptr<Flight>, bool> join_or_start(const std::string& key) {
    Flights& all = flights();
    std::lock_guard guard(all.lock);
    auto [it, fresh] = all.running.try_emplace(key);
    if (fresh) it->second = std::make_shared<Flight>();
    return {it->second, fresh};
}

// Held by the caller that makes the transfer: whatever way its work ends, the transfer leaves
// the table before its waiters wake, so a waiter that looks again never finds it.
class FlightOwner {
public:
    FlightOwner(std::string key, std::shared_ptr<Flight> flight) : key_(std::move(key)), flight_(std::move(flight)) {}
    FlightOwner(const FlightOwner&) = delete;
    FlightOwner& operator=(const FlightOwner&) = delete;
    ~FlightOwner() {
        if (flight_) finish(AppError::io("interrupted"));
    }
    void finish(Result<std::string> result) {
        {
            Flights& all = flights();
            std::lock_guard guard(all.lock);
            auto it = all.running.find(key_);
            if (it != all.running.end() && it->second == flight_) all.running.erase(it);
        }
        flight_->finish(std::move(result));
        flight_.reset();
    }

private:
    std::string key_;
    std::shared_ptr<Flight> flight_;
};

// A finished file of the link already in the folder: its name up to the last dot is the link's
// name and its extension is a media one, not a transfer's temporary. A missing or unreadable
// folder, and unreadable entries, are passed over.
std::optional<std::string> existing_file(const std::string& folder, const std::string& name) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::string file = it->path().filename().string();
        auto dot = file.rfind('.');
        if (dot == std::string::npos || file.compare(0, dot, name) != 0 || dot != name.size()) continue;
        std::string_view ext = std::string_view(file).substr(dot + 1);
        if (ext.empty() || ext == "mirvane-part" || ext == "bin") continue;
        return it->path().string();
    }
    return std::nullopt;
}

// The first bytes of the transferred file decide its kind; the link's extension only when they
// say nothing. A file that is neither goes.
Result<std::string> settle(AppState& state, const MediaLink& media, const std::string& folder,
                           const std::string& target) {
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_error(errno);
    char head[kSniffBytes];
    ssize_t n;
    do {
        n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    int read_errno = errno;
    ::close(fd);
    if (n < 0) return io_error(read_errno);
    std::optional<std::string> ext;
    if (auto sniffed = sniff_media_kind(std::string_view(head, static_cast<std::size_t>(n))))
        ext = std::string(*sniffed);
    else
        ext = media.hint;
    if (!ext) {
        (void)::unlink(target.c_str());
        return not_media_link_error();
    }
    const std::string final_path = folder + "/" + media.name + "." + *ext;
    if (::rename(target.c_str(), final_path.c_str()) != 0) return io_error(errno);
    return scope_allow_read(state.scope, final_path);
}

// The transfer itself, under the job "download:<transferId>".
asio::awaitable<Result<std::string>> transfer(Services& app, AppState& state, const LinkRequest& request,
                                              const MediaLink& media, const std::string& folder) {
    const std::string target = folder + "/" + media.name + ".bin";
    JobGuard job = job_register(state.jobs, "download:" + request.transfer_id);
    DownloadRequest download{.transfer_id = request.transfer_id,
                             .url = media.link.url,
                             .target = target,
                             .cancel = &job,
                             .limit = kDownloadLimit};
    auto running = download_to_file(app, std::move(download));
    Result<void> fetched = co_await std::move(running);
    if (!fetched.ok()) co_return std::move(fetched).error();
    co_return settle(state, media, folder, target);
}

// True when the transfer ended, false when this caller's own job was cancelled first.
asio::awaitable<bool> wait_or_cancel(Flight& flight, const JobGuard& job) {
    using namespace asio::experimental::awaitable_operators;
    auto race = flight.wait() || job.wait_cancelled();
    auto raced = co_await std::move(race);
    co_return raced.index() == 0;
}

}  // namespace

std::string links_folder(const std::string& data_dir) { return data_dir + "/media/links"; }

asio::awaitable<Result<std::string>> link_download(Services& app, AppState& state, const LinkRequest& request) {
    const MediaLink media = CO_TRY(check_media_link(request.url));
    const std::string folder = links_folder(state.data_dir);
    const std::string key = folder + "/" + media.name;
    for (;;) {
        if (auto found = existing_file(folder, media.name)) co_return scope_allow_read(state.scope, *found);
        auto [flight, owner] = join_or_start(key);
        if (owner) {
            FlightOwner holder(key, flight);
            auto work = transfer(app, state, request, media, folder);
            Result<std::string> outcome = co_await std::move(work);
            holder.finish(outcome);
            co_return outcome;
        }
        // Another request is fetching this file. This one waits under its own job, so that its
        // caller can still cancel it, and takes the other's file.
        bool ended = false;
        {
            JobGuard job = job_register(state.jobs, "download:" + request.transfer_id);
            // The race's cancel signal is not thread-safe; it stays on a strand of its own.
            auto strand = asio::make_strand(app.runtime->io());
            auto waiting = asio::co_spawn(strand, wait_or_cancel(*flight, job), asio::use_awaitable);
            ended = co_await std::move(waiting);
        }
        if (!ended) co_return AppError::cancelled();
        Result<std::string> outcome = flight->result();
        // A transfer cancelled by its own caller leaves the file to this request; any other
        // outcome is this request's too.
        if (outcome.ok() || outcome.error().kind != ErrorKind::cancelled) co_return outcome;
    }
}

}  // namespace mirvane_lib::links
