// The converter's plan intake: the jobs' JSON read strictly, then every job's steps checked
// against the converter's allow-lists, and lists given as text rewritten. "@root@" names the
// scratch folder, which holds one media file and is the scope's one root.
#include "convert/check.hpp"
#include "convert/intake.hpp"
#include "core/json_repeats.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::convert;

namespace {

struct World {
    std::string root = fuzz::scratch_folder();
    Scope scope;
    World() {
        fuzz::write_file(root + "/in.mp4", "x");
        fuzz::write_file(root + "/sub.srt", "1\n00:00:00,000 --> 00:00:01,000\nA\n");
        scope_add_root(scope, root);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    std::string input = fuzz::fill(fuzz::text(data, size), "root", world.root);
    std::vector<std::string> repeated;
    nlohmann::json value;
    try {
        value = parse_json_noting_repeats(input, repeated);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    auto jobs = read_jobs(value, repeated);
    if (!jobs) return 0;
    for (const auto& job : *jobs) {
        std::vector<std::string> inputs;
        CheckContext context{.scope = &world.scope, .inputs = &inputs};
        for (const auto& file : job.files) {
            context.known.push_back(file.name);
            if (file.text) {
                context.text_lists.push_back(file.name);
                (void)rewrite_ffconcat(*file.text, world.scope, inputs);
            }
        }
        (void)check_job_steps(job.steps, context);
        if (job.fallback) (void)check_job_steps(*job.fallback, context);
        for (const auto& path : inputs)
            if (!under_allowed_root(world.scope, path)) std::abort();
    }
    return 0;
}
