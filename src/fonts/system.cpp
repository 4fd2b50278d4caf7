// System fonts through fontconfig's own database rather than the text of fc-list: the names come
// straight from the parsed patterns, so no quoting or separator in a family name can confuse them.
#include "fonts/system.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include <fontconfig/fontconfig.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "core/runtime.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::fonts {

namespace {

struct ConfigDone {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

bool scanned_extension(std::string_view file) {
    auto ext = extension_of(file);
    if (!ext) return false;
    for (std::string_view known : {"ttf", "ttc", "otf", "otc"}) {
        if (*ext == known) return true;
        if (*ext == ascii_upper(known)) return true;
    }
    return false;
}

std::string lower_form(const std::string& name) {
    std::string out;
    icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

}  // namespace

std::vector<SystemFace> system_faces() {
    // A database of our own, made for this one scan and dropped after it, so the process-wide
    // configuration of other libraries (GTK, WebKit) is neither read nor changed.
    std::unique_ptr<FcConfig, ConfigDone> config(FcInitLoadConfigAndFonts());
    std::vector<SystemFace> out;
    if (!config) return out;
    FcFontSet* set = FcConfigGetFonts(config.get(), FcSetSystem);
    if (set == nullptr) return out;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* face = set->fonts[i];
        SystemFace entry;
        FcChar8* file = nullptr;
        if (FcPatternGetString(face, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
            entry.file = reinterpret_cast<const char*>(file);
        FcChar8* family = nullptr;
        for (int n = 0; FcPatternGetString(face, FC_FAMILY, n, &family) == FcResultMatch; ++n)
            entry.families.emplace_back(reinterpret_cast<const char*>(family));
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::string> family_list(const std::vector<SystemFace>& faces) {
    std::vector<std::string> names;
    for (const auto& face : faces) {
        if (!scanned_extension(face.file) || face.families.empty()) continue;
        const std::string& primary = face.families.front();
        if (primary.empty() || primary.front() == '.') continue;
        names.push_back(primary);
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& name : names) keyed.emplace_back(lower_form(name), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Every name once: faces of one family spelled in two cases may come in turns (arial, Arial,
    // arial), which a check of neighbours alone would list twice.
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto& [key, name] : keyed)
        if (seen.insert(name).second) out.push_back(std::move(name));
    return out;
}

std::vector<std::string> scan_system_fonts() { return family_list(system_faces()); }

ListCell& system_fonts_cell() {
    static ListCell cell;
    return cell;
}

asio::awaitable<std::vector<std::string>> system_fonts(Runtime& runtime, ListCell& cell,
                                                       const std::function<std::vector<std::string>()>& scan) {
    {
        std::lock_guard guard(cell.lock);
        if (cell.list) co_return *cell.list;
    }
    auto turn = co_await cell.turn.acquire();
    {
        std::lock_guard guard(cell.lock);
        if (cell.list) co_return *cell.list;
    }
    struct Scanned {
        std::optional<std::vector<std::string>> names;
    };
    auto job = [scan] { return Scanned{scan()}; };
    Scanned scanned;
    try {
        scanned = co_await on_blocking_pool(runtime, job);
    } catch (...) {
        scanned.names.reset();
    }
    std::lock_guard guard(cell.lock);
    cell.list = scanned.names.value_or(std::vector<std::string>{});
    co_return *cell.list;
}

}  // namespace mirvane_lib::fonts
