/*
 * Saves credit text beside a finished export, checking the text first, then the path, then that
 * the export exists.
 */
#include "export/credits.hpp"

#include <filesystem>

#include <sys/stat.h>

#include "core/atomic.hpp"
#include "media/text.hpp"

namespace mirvane_lib::exporting {

namespace fs = std::filesystem;

bool credits_text_ok(std::string_view text) {
    if (text.size() > credits_limit) return false;
    // The lossy conversion serves this test only; the file receives the original bytes.
    return !media::trim_unicode(media::utf8_lossy(text)).empty();
}

std::string credits_path(const std::string& output) {
    fs::path p(output);
    // "/out/clip.v2.mp4" gives "/out/clip.v2 credits.txt".
    return (p.parent_path() / (p.stem().string() + " credits.txt")).string();
}

Result<std::string> write_export_credits(Scope& scope, const std::string& output, const std::string& text) {
    if (!credits_text_ok(text)) return AppError::invalid("Those credits can't be saved.");
    std::string resolved = TRY(scope_check_write(scope, output));
    struct stat st {};
    // A folder gets the same not-found answer as a missing file.
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AppError::not_found();
    std::string target = credits_path(resolved);
    TRY(write_file_atomic(target, text));
    // Reading is allowed only once the write has succeeded.
    std::string allowed = TRY(scope_allow_read(scope, target));
    return media::utf8_lossy(allowed);
}

}  // namespace mirvane_lib::exporting
