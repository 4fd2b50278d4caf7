// The export job's check, from the job's JSON as the page sends it. "@work@", "@media@" and
// "@root@" in the input name the scratch folder's work folder, media file and root, so that seeds
// can reach the checks past the path rules.
#include <filesystem>

#include "core/json_repeats.hpp"
#include "export/checks.hpp"
#include "export/job.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::exporting;

namespace {

struct World {
    std::string root = fuzz::scratch_folder();
    std::string cache = root + "/cache";
    std::string data = root + "/data";
    std::string work = cache + "/export-tmp/w1";
    Scope scope;
    World() {
        std::filesystem::create_directories(work + "/ov7");
        std::filesystem::create_directories(root + "/projects");
        std::filesystem::create_directories(data + "/media");
        fuzz::write_file(root + "/projects/in.mp4", "x");
        fuzz::write_file(work + "/other.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
        fuzz::write_file(work + "/ov7/00000.png", std::string("\x89PNG\r\n\x1a\n", 8));
        scope_add_root(scope, cache);
        scope_add_root(scope, root + "/projects");
        scope_add_root(scope, data);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    std::string input = fuzz::fill(fuzz::text(data, size), "work", world.work);
    input = fuzz::fill(input, "media", world.root + "/projects/in.mp4");
    input = fuzz::fill(input, "root", world.root);
    std::vector<std::string> repeated;
    nlohmann::json value;
    try {
        value = parse_json_noting_repeats(input, repeated);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    auto job = read_job(value, repeated);
    if (!job) return 0;
    CheckContext context{.scope = &world.scope, .cache_dir = world.cache, .data_dir = world.data,
                         .takes_new_script_form = size % 2 == 0};
    auto checked = check_job(context, *job, world.work);
    if (checked) {
        // A passed job always ends with the partial output and reads nothing outside the scope.
        if (checked->args().empty() || checked->args().back() != checked->partial_path()) std::abort();
        for (const auto& path : checked->read_paths())
            if (!under_allowed_root(world.scope, path)) std::abort();
    }
    return 0;
}
