// Drive paths and project identifiers: what passes keeps the rules, and the addresses built from
// a checked path never leave the drive's files.
#include "drive/paths.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib::drive;

// Gives the same input to the path parser, the project identifier check and the list-path builder
// in turn, and aborts when an accepted value breaks a rule, while a refusal is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    if (auto path = parse_drive_path(input)) {
        if (path->text.empty() || path->text.size() > 512) std::abort();
        std::string_view rest = path->text;
        for (;;) {
            auto [segment, after] = fuzz::cut(rest, "/");
            if (segment.empty() || segment == "." || segment == "..") std::abort();
            // The second part has a null pointer only when no slash was left. After a trailing
            // slash it is empty but not null, so "a/" goes round again and aborts on its empty
            // segment.
            if (after.data() == nullptr) break;
            rest = after;
        }
        std::string address = drive_file_path(*path);
        if (!address.starts_with("/api/apps/v1/drive/files/")) std::abort();
        if (address.find("/../") != std::string::npos || address.find('?') != std::string::npos ||
            address.find('#') != std::string::npos)
            std::abort();
        (void)last_segment(*path);
    }
    if (auto id = check_project_id(input))
        if (id->text.empty() || id->text.size() > 64) std::abort();
    if (auto list = drive_list_path(input))
        if (list->find('#') != std::string::npos) std::abort();
    return 0;
}
