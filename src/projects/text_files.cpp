/*
 * Checks file extensions against a fixed list, reads text files under a size limit and derives
 * display names from paths. Reading tests the size before the file is opened and again on the
 * bytes received, then converts them with lossy_utf8. A path without a usable final component gets
 * a fixed word as its name.
 */
#include "projects/text_files.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "projects/file_io.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::text_files {


nlohmann::ordered_json to_json(const TextFile& file) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = file.name;
    out["text"] = file.text;
    return out;
}

// Expects lower case and no dot: "srt" passes, ".srt" and "SRT" do not.
bool is_text_extension(std::string_view e) {
    return e == "srt" || e == "vtt" || e == "txt" || e == "json" || e == "csv" || e == "edl" || e == "xml";
}

Result<std::vector<std::string>> clean_text_extensions(const std::vector<std::string>& extensions) {
    std::vector<std::string> out;
    // One unsupported extension refuses the whole list. Leading dots are all dropped, so "..SRT"
    // becomes "srt".
    for (const auto& e : extensions) {
        std::string_view v = e;
        while (!v.empty() && v.front() == '.') v.remove_prefix(1);
        std::string cleaned = ascii_lower(v);
        if (!is_text_extension(cleaned)) return AppError::invalid("That file type isn't supported.");
        out.push_back(std::move(cleaned));
    }
    if (out.empty()) return AppError::invalid("That file type isn't supported.");
    return out;
}

Result<std::string> clean_save_extension(std::string_view extension) {
    // Dots are not stripped here, unlike in clean_text_extensions, so ".srt" is refused.
    std::string cleaned = ascii_lower(extension);
    if (!is_text_extension(cleaned)) return AppError::invalid("That file type isn't supported.");
    return cleaned;
}

Result<std::string> read_text_capped(const std::string& path, std::size_t limit, const std::string& too_big) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return io_error(errno);
    if (static_cast<unsigned long long>(st.st_size) > limit) return AppError::invalid(too_big);
    // The file may have grown since: the read is capped too.
    std::string bytes = TRY(projects::read_file_capped(path, limit));
    // One byte past the limit is enough to tell: with limit 100, a result of 101 bytes is refused
    // and 100 is accepted.
    if (bytes.size() > limit) return AppError::invalid(too_big);
    return lossy_utf8(bytes);
}

std::string subtitle_name(const std::string& path) {
    if (auto stem = stem_of(path)) return lossy_utf8(*stem);
    std::string_view name = final_component(path);
    if (name.empty() || name == "/") return "Captions";
    return lossy_utf8(name);
}

std::string text_file_name(const std::string& path) {
    std::string_view name = final_component(path);
    if (name.empty() || name == "/") return "File";
    return lossy_utf8(name);
}

}  // namespace mirvane_lib::text_files
