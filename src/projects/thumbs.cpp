/*
 * Turns a posted thumbnail into a file named after its project, running each check before the
 * write so that a refused request leaves an earlier thumbnail alone.
 */
#include "projects/thumbs.hpp"

#include "projects/file_io.hpp"
#include "projects/summary.hpp"

namespace mirvane_lib::projects {

std::string thumb_path(const std::string& cache_dir, const std::string& project_id) {
    return cache_dir + "/thumbs/" + project_id + ".jpg";
}

Result<std::string> save_thumb(const std::string& cache_dir, bool body_is_json, std::string_view body,
                               const std::optional<std::string>& project_header) {
    if (body_is_json) return AppError::invalid("Expected image bytes.");
    std::string id;
    if (project_header) {
        bool visible = true;
        for (char c : *project_header) {
            auto b = static_cast<unsigned char>(c);
            if (b != '\t' && (b < 0x20 || b > 0x7E)) visible = false;
        }
        if (visible) id = *project_header;
    }
    // The id becomes part of the file name, so it is checked before thumb_path sees it.
    id = TRY(check_project_id(id));
    // The size test comes first so that both bytes exist. Without the casts, a signed char would
    // hold 0xFF as -1 and never match.
    if (body.size() < 2 || body.size() > kMaxThumbBytes || static_cast<unsigned char>(body[0]) != 0xFF ||
        static_cast<unsigned char>(body[1]) != 0xD8)
        return AppError::invalid("That isn't a JPEG.");
    std::string path = thumb_path(cache_dir, id);
    TRY(replace_file(path, body));
    return path;
}

}  // namespace mirvane_lib::projects
