// The steering and watching of upload jobs: the running table (which jobs have a live runner, and
// the sending side of each one's control channel) and the notifier that tells the interface about
// every change of a job through the "social-upload" event.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/dispatcher.hpp"
#include "social/control.hpp"
#include "social/uploads/job.hpp"

namespace mirvane_lib::social {

struct SocialState;

// Called with a job's view after every saved change; callable from any thread.
using UploadNotifier = std::function<void(const JobView& view)>;

UploadNotifier new_upload_notifier(EventSink emit);
// What one call of the notifier does; a sink that is missing or fails changes nothing.
void emit_upload_event(const EventSink& emit, const JobView& view);

// The sending side of one runner's control channel. Dropping the last sender closes the channel,
// which every stop operation reads as cancel.
class ControlSender {
public:
    ControlSender();
    ~ControlSender();
    ControlSender(const ControlSender&) = delete;
    ControlSender& operator=(const ControlSender&) = delete;

    void send(UploadControl value) { channel_->send(value); }
    ControlReceiver receiver() const { return channel_; }
    // Whether a receiver besides this sender still holds the channel.
    bool has_receiver() const { return channel_.use_count() > 1; }

private:
    std::shared_ptr<ControlChannel> channel_;
};

// "running": held only for one lookup, insertion or removal, never with the upload jobs lock.
struct RunningTable {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<ControlSender>> entries;
    // Told after every removal, for whoever waits for the runners to end.
    std::condition_variable removed;
};

// Inserts a fresh channel for the id and answers its receiver; none when the id has an entry.
std::optional<ControlReceiver> running_insert(RunningTable& table, const std::string& id);
void running_remove(RunningTable& table, const std::string& id);
bool running_has(RunningTable& table, const std::string& id);
// Sets the value of a live runner's channel; false when the id has no entry or its runner is
// finishing (its receiver is gone).
bool running_signal(RunningTable& table, const std::string& id, UploadControl value);

}  // namespace mirvane_lib::social
