// The identifier is replaced only by one that the site names and check_client_id accepts; a site
// that is down, answers nonsense or names a malformed identifier changes nothing.
#include "auth/client_id.hpp"

#include <mutex>

#include "core/atomic.hpp"
#include "core/json_reader.hpp"

namespace mirvane_lib::auth {

namespace {

std::optional<std::string> named_client_id(const std::string& body) {
    auto config = mirvane_lib::read_json(body);
    if (config.is_discarded() || !config.is_object()) return std::nullopt;
    auto dorvenix = config.find("dorvenix");
    if (dorvenix == config.end() || !dorvenix->is_object()) return std::nullopt;
    auto ids = dorvenix->find("clientIds");
    if (ids == dorvenix->end() || !ids->is_array() || ids->empty()) return std::nullopt;
    const auto& first = ids->front();
    if (!first.is_string() || !check_client_id(first.get_ref<const std::string&>())) return std::nullopt;
    return first.get<std::string>();
}

}  // namespace

void sync_client_id(SignInState& state) {
    if (state.site_base.empty()) return;
    // The status is not looked at: any JSON body that names an identifier counts.
    auto answer = sign_in_http(state, "GET", state.site_base + "/api/account/config", {{"accept", "application/json"}},
                               {}, 5);
    if (!answer) return;
    auto named = named_client_id(answer->body);
    if (!named || load_client_id(state) == *named) return;
    // A failed write still switches this run to the new identifier; the next run asks again.
    (void)write_file_atomic(state.data_dir + "/client-id", *named);
    std::lock_guard hold(state.client_id_lock);
    state.client_id = *named;
}

}  // namespace mirvane_lib::auth
