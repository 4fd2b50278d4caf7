/*
 * Checks a project's bytes, grants read access to the media it names, and works out a file path
 * for a new project. check_project_bytes keeps the parsed document, which can go straight to
 * allow_project_assets; that registers paths with the scope and returns the ids of assets it could
 * not allow. For a new project, sanitize_project_name makes a stem and free_project_path turns a
 * stem into an unused path, without creating the file.
 */
#include "projects/open.hpp"

#include <cstdint>
#include <sys/stat.h>

#include "core/json_reader.hpp"
#include "core/utf8.hpp"
#include "core/path_text.hpp"
#include "projects/summary.hpp"

namespace mirvane_lib::projects {

nlohmann::ordered_json to_json(OpenedProject&& opened) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = std::move(opened.path);
    out["json"] = std::move(opened.json);
    out["missing"] = std::move(opened.missing);
    return out;
}

Result<CheckedProject> check_project_bytes(std::string_view bytes) {
    // The size is tested first, so an oversized text is neither scanned nor parsed.
    if (bytes.size() > kMaxProjectBytes) return AppError::bad_project();
    if (!is_utf8(bytes)) return AppError::bad_project();
    CheckedProject checked{.summary = {}, .doc = mirvane_lib::read_json(bytes)};
    checked.summary = TRY(summary_of_document(checked.doc));
    return checked;
}

namespace {

// Path components as written, with empty and "." components left out.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // The <= allows one last pass at the very end, where substr gives an empty component that is
    // dropped; i = j + 1 then ends the loop. "/a//b/./c" gives a, b and c.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        if (!c.empty() && c != ".") out.push_back(c);
        i = j + 1;
    }
    return out;
}

// Compares whole components instead of a text prefix, so /cache/x lies inside /cache while
// /cache2/x does not. A folder also counts as lying inside itself.
bool lies_inside(std::string_view path, std::string_view folder) {
    auto p = components(path), f = components(folder);
    if (f.size() > p.size()) return false;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (p[i] != f[i]) return false;
    return true;
}

}  // namespace

std::vector<std::string> allow_project_assets(Scope& scope, std::string_view project_text,
                                              const std::string& cache_dir) {
    return allow_project_assets(scope, mirvane_lib::read_json(project_text), cache_dir);
}

std::vector<std::string> allow_project_assets(Scope& scope, const nlohmann::json& doc, const std::string& cache_dir) {
    std::vector<std::string> missing;
    // A document without an assets array has nothing to allow, so it gives an empty list and not
    // an error.
    if (doc.is_discarded() || !doc.is_object()) return missing;
    auto assets = doc.find("assets");
    if (assets == doc.end() || !assets->is_array()) return missing;
    for (const auto& asset : *assets) {
        // An asset whose id is absent or not a string is still reported when its media is missing,
        // as an empty id. An element that is not an object is reported the same way.
        std::string id;
        bool present = false;
        if (asset.is_object()) {
            if (auto it = asset.find("id"); it != asset.end() && it->is_string()) id = it->get<std::string>();
            if (auto it = asset.find("path"); it != asset.end() && it->is_string()) {
                if (auto checked = parse_checked_path(it->get_ref<const std::string&>()))
                    present = scope_allow_read(scope, *checked).ok();
            }
            if (auto it = asset.find("proxyPath"); it != asset.end() && it->is_string()) {
                auto checked = parse_checked_path(it->get_ref<const std::string&>());
                // The grant's result is dropped: an unavailable proxy does not make the asset
                // missing, as present depends on "path" alone.
                if (checked && lies_inside(*checked, cache_dir)) (void)scope_allow_read(scope, *checked);
            }
        }
        if (!present) missing.push_back(std::move(id));
    }
    return missing;
}

namespace {

// Decodes one character of valid UTF-8 at `i`, advancing `i`.
char32_t next_char(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = b(i);
    if (b0 < 0x80) return s[i++] & 0x7F;
    // n is the number of continuation bytes, and the mask 0x3F >> n keeps the lead byte's payload
    // bits. For E2 80 A8, n is 2, the mask 0x0F leaves 2, and two steps of six bits give U+2028.
    int n = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t c = b0 & (0x3F >> n);
    for (int k = 1; k <= n; ++k) c = (c << 6) | (b(i + k) & 0x3F);
    i += n + 1;
    return c;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool becomes_hyphen(char32_t c) {
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

}  // namespace

std::string sanitize_project_name(std::string_view name) {
    // This has to come first, because next_char reads continuation bytes without checking the end
    // of the text and so relies on valid UTF-8.
    std::string valid = lossy_utf8(name);
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < valid.size();) {
        char32_t c = next_char(valid, i);
        // Replacement happens before trimming, so a leading tab turns into "-" and stays, while a
        // leading space is trimmed.
        chars.push_back(becomes_hyphen(c) ? U'-' : c);
    }
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    while (begin < end && chars[begin] == U'.') ++begin;
    while (end > begin && chars[end - 1] == U'.') --end;
    if (begin == end) return "Untitled";
    // The cap counts code points, not bytes, so the cut cannot fall inside a UTF-8 sequence.
    if (end - begin > 80) end = begin + 80;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
    return out;
}

std::string free_project_path(const std::string& folder, const std::string& stem) {
    auto taken = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
    std::string candidate = folder + "/" + stem + ".mirvane";
    // Counting starts at 2 because the plain name is the first: with "a.mirvane" and "a 2.mirvane"
    // present, the answer is "a 3.mirvane". The name is free only at the moment of the test, as
    // nothing reserves it.
    for (std::uint64_t n = 2; taken(candidate); ++n)
        candidate = folder + "/" + stem + " " + std::to_string(n) + ".mirvane";
    return candidate;
}

}  // namespace mirvane_lib::projects
