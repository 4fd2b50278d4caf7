// ffprobe's JSON report read into a media description.
#include "fuzz_support.hpp"
#include "media/probe.hpp"

using namespace mirvane_lib::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto report = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
    if (report.is_discarded()) {
        (void)parse_frame_rate(std::string(fuzz::text(data, size)));
        return 0;
    }
    (void)finite_number(&report);
    auto info = describe_report(report);
    if (info) {
        // What reaches the interface must be writable as JSON.
        (void)to_json(*info).dump();
        if (info->fps && (info->fps->num == 0 || info->fps->den == 0)) std::abort();
    }
    return 0;
}
