// A relay poll's answer as the program takes calls from it: the calls that will run, each one's
// method and params as the control takes them from a web assistant, the checks of the two calls
// that name files (importing media, starting an export; in a scratch folder, a fresh state each
// input) and the answer body posted back.
#include <ctime>

#include "control/prepare.hpp"
#include "core/state.hpp"
#include "fuzz_support.hpp"
#include "relay/loop.hpp"

using namespace mirvane_lib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = fuzz::scratch_folder();
    std::vector<nlohmann::json> items = relay::calls_to_run(std::string(fuzz::text(data, size)));
    if (items.size() > 16) std::abort();
    for (nlohmann::json& item : items) {
        std::string id = item["id"].get<std::string>();
        auto method = control::call_method_name(item);
        if (!method) {
            (void)relay::answer_body(nullptr, id);
            continue;
        }
        nlohmann::json params = control::call_params(item, *method, true);
        // What a web assistant may never choose.
        if (*method == "export.start" && params.is_object() && (params.contains("output") || params.contains("overwrite")))
            std::abort();
        if (*method == "media.import" || *method == "export.start") {
            AppState state;
            state.data_dir = folder + "/data";
            state.cache_dir = folder + "/cache";
            state.projects_dir = folder + "/projects";
            auto prepared = control::prepare_call(state, *method, std::move(params), 1'800'000'000);
            if (auto* ok = std::get_if<control::Prepared>(&prepared)) params = std::move(ok->params);
        }
        (void)relay::answer_body(params, id);
    }
    return 0;
}
