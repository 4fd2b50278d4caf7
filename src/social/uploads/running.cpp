// The table's lock guards only the map: a value is sent to a channel, which has its own lock, so
// a runner blocked in a wait never holds up a command that looks the table up.
#include "social/uploads/running.hpp"

namespace mirvane_lib::social {

UploadNotifier new_upload_notifier(EventSink emit) {
    return [emit = std::move(emit)](const JobView& view) { emit_upload_event(emit, view); };
}

void emit_upload_event(const EventSink& emit, const JobView& view) {
    if (!emit) return;
    try {
        emit("social-upload", job_view_to_json(view));
    } catch (...) {
        // An event that cannot be delivered changes nothing about the job.
    }
}

ControlSender::ControlSender() : channel_(std::make_shared<ControlChannel>()) {}
ControlSender::~ControlSender() { channel_->close(); }

std::optional<ControlReceiver> running_insert(RunningTable& table, const std::string& id) {
    std::lock_guard hold(table.lock);
    if (table.entries.count(id) != 0) return std::nullopt;
    auto sender = std::make_unique<ControlSender>();
    ControlReceiver receiver = sender->receiver();
    table.entries.emplace(id, std::move(sender));
    return receiver;
}

void running_remove(RunningTable& table, const std::string& id) {
    std::unique_ptr<ControlSender> gone;
    {
        std::lock_guard hold(table.lock);
        auto it = table.entries.find(id);
        if (it == table.entries.end()) return;
        gone = std::move(it->second);
        table.entries.erase(it);
    }
    table.removed.notify_all();
}

bool running_has(RunningTable& table, const std::string& id) {
    std::lock_guard hold(table.lock);
    return table.entries.count(id) != 0;
}

bool running_signal(RunningTable& table, const std::string& id, UploadControl value) {
    std::lock_guard hold(table.lock);
    auto it = table.entries.find(id);
    if (it == table.entries.end() || !it->second->has_receiver()) return false;
    it->second->send(value);
    return true;
}

}  // namespace mirvane_lib::social
