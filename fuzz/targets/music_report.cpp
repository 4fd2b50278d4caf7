// ffprobe's JSON report read into a music record: never a throw, and the record is writable.
#include "fuzz_support.hpp"
#include "library/music.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto report = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
    if (report.is_discarded()) {
        auto text = fuzz::text(data, size);
        (void)mirvane_lib::library::year_from_text(text);
        (void)mirvane_lib::library::track_from_text(text);
        (void)mirvane_lib::library::clean_tag_text(text);
        return 0;
    }
    auto m = mirvane_lib::library::metadata_from_report("/music/a.flac", report);
    (void)to_json(m).dump();
    return 0;
}
