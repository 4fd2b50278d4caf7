// Parts of the program that files the targets link call only from code no target reaches (running
// ffprobe, hashing on the runtime's pool, a control call into the page, the relay's poll loop). The linker drops the
// callers, but coroutine frames keep references to these; defined here, they end the process if
// ever reached, which would be a fault in a target.
#include <cstdlib>

#include <asio.hpp>

#include "control/call.hpp"
#include "media/fingerprint.hpp"
#include "media/runner.hpp"
#include "relay/site.hpp"
#include "relay/wake.hpp"

namespace mirvane_lib::media {

asio::awaitable<Result<std::string>> run_sidecar(std::string_view, std::vector<std::string>) { std::abort(); }
asio::awaitable<Result<std::string>> run_sidecar_confined(std::string_view, std::vector<std::string>,
                                                          std::vector<std::string>, std::vector<std::string>) {
    std::abort();
}
asio::awaitable<std::optional<Result<Fingerprint>>> fingerprint_on_pool(Runtime&, std::shared_ptr<const RegularFile>) {
    std::abort();
}

}  // namespace mirvane_lib::media

namespace mirvane_lib::control {

asio::awaitable<nlohmann::json> control_call_method(Services&, ControlState&, nlohmann::json, bool) { std::abort(); }

}  // namespace mirvane_lib::control

namespace mirvane_lib::relay {

std::optional<SiteReply> relay_request(const RelayState&, const char*, std::string_view, const std::optional<std::string>&,
                                       const std::string&, long) {
    std::abort();
}
void forget_relay_credential(RelayState&, const std::string&) { std::abort(); }
std::optional<std::string> load_relay_credential(RelayState&) { std::abort(); }
asio::awaitable<void> WakeSignal::wait(std::chrono::nanoseconds) { std::abort(); }

}  // namespace mirvane_lib::relay
