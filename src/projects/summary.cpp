/*
 * Turns a project document into a ProjectSummary or a bad_project error. Both entry points end in
 * summary_of_document, where an unfit id, version or tracks refuses the document, while an absent
 * or mistyped name, modified or cloud falls back to a default.
 */
#include "projects/summary.hpp"

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::projects {

Result<std::string> check_project_id(std::string_view text) {
    if (text.empty() || text.size() > 64) return AppError::bad_project();
    // Plain ASCII ranges are used because isalnum depends on the locale. Dots and slashes fail, so
    // an id like "../a" cannot lead out of a folder.
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return AppError::bad_project();
    }
    return std::string(text);
}

namespace {

// The parser keeps integers written with a fraction or an exponent as floats, so an integer type
// here means the text was a plain integer.
bool is_plain_non_negative_integer(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return true;
    if (v.is_number_integer()) return v.get<long long>() >= 0;
    return false;
}

}  // namespace

Result<ProjectSummary> read_project_summary(std::string_view text) {
    return summary_of_document(mirvane_lib::read_json(text));
}

Result<ProjectSummary> summary_of_document(const nlohmann::json& doc) {
    if (doc.is_discarded() || !doc.is_object()) return AppError::bad_project();

    std::string id;
    // An absent or non-string id stays empty, which check_project_id refuses, so neither case
    // needs its own test.
    if (auto it = doc.find("id"); it != doc.end() && it->is_string()) id = it->get<std::string>();
    ProjectSummary summary{.id = TRY(check_project_id(id))};

    auto version = doc.find("version");
    if (version == doc.end() || !is_plain_non_negative_integer(*version)) return AppError::bad_project();
    auto tracks = doc.find("tracks");
    if (tracks == doc.end() || !tracks->is_array()) return AppError::bad_project();

    // An empty string still counts as a name and does not become "Untitled".
    if (auto it = doc.find("name"); it != doc.end() && it->is_string())
        summary.name = first_chars(it->get_ref<const std::string&>(), 120);
    else
        summary.name = "Untitled";
    if (auto it = doc.find("modified"); it != doc.end() && it->is_string())
        summary.modified = it->get<std::string>();
    // The flag is nested: {"enabled": true} sets it, while a bare true for cloud leaves it false.
    if (auto it = doc.find("cloud"); it != doc.end() && it->is_object()) {
        if (auto en = it->find("enabled"); en != it->end() && en->is_boolean()) summary.cloud = en->get<bool>();
    }
    return summary;
}

}  // namespace mirvane_lib::projects
