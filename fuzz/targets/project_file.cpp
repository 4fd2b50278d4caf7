// A project document as it is opened from disk: checked (size, UTF-8, the summary), its assets'
// media let into a fresh scope with the missing ones named, and the answer the page receives.
// The recent-projects list, also read from disk, reads the same bytes.
#include "core/scope.hpp"
#include "fuzz_support.hpp"
#include "projects/open.hpp"
#include "projects/recent.hpp"

using namespace mirvane_lib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = fuzz::text(data, size);
    (void)projects::parse_recent_projects(bytes);
    auto checked = projects::check_project_bytes(bytes);
    if (!checked.ok()) return 0;
    if (checked->summary.id.empty() || checked->summary.id.size() > 64) std::abort();
    Scope scope;
    projects::OpenedProject opened{.path = fuzz::scratch_folder() + "/a.mirvane",
                                   .json = std::string(bytes),
                                   .missing = projects::allow_project_assets(scope, checked->doc,
                                                                             fuzz::scratch_folder() + "/cache")};
    (void)projects::to_json(std::move(opened)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return 0;
}
