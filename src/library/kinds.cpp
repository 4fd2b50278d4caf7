/*
 * Decides which files count as media and which names are passed over, and holds the path
 * arithmetic for that. Extensions are matched against fixed lower-case tables, so callers
 * lower-case the text before the lookup. Path questions go through components(), which makes
 * path_under, relative_below and is_skipped_path agree on where one name ends and the next begins.
 * Nothing here touches the disk or keeps state.
 */
#include "library/kinds.hpp"

#include <array>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

constexpr std::array<std::string_view, 14> kVideo = {"mp4", "mov", "m4v", "mkv", "webm", "avi", "mts",
                                                     "m2ts", "mxf", "3gp", "mpg", "mpeg", "wmv", "flv"};
constexpr std::array<std::string_view, 11> kPhoto = {"png", "jpg", "jpeg", "webp", "heic", "heif",
                                                     "tif", "tiff", "bmp", "gif", "avif"};
constexpr std::array<std::string_view, 11> kAudio = {"mp3", "wav", "aac", "m4a", "flac", "ogg",
                                                     "opus", "aif", "aiff", "wma", "caf"};
constexpr std::array<std::string_view, 8> kSkippedFolders = {
    "node_modules", "$recycle.bin", "system volume information", "__macosx", "cache", "caches", "temp", "tmp"};
constexpr std::array<std::string_view, 13> kSkippedFolderExtensions = {
    "app", "photoslibrary", "photolibrary", "fcpbundle", "imovielibrary", "tvlibrary", "musiclibrary",
    "aplibrary", "lrdata", "framework", "bundle", "xcodeproj", "git"};

// Checked at compile time: media_kind_for_extension copies into a four-byte buffer and lower-cases
// ASCII only, so a longer entry or one with other characters could never match there.
template <std::size_t N>
constexpr bool short_ascii_lower(const std::array<std::string_view, N>& table) {
    for (auto entry : table) {
        if (entry.size() > 4) return false;
        for (char c : entry)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}
// media_kind_for_extension relies on this.
static_assert(short_ascii_lower(kVideo) && short_ascii_lower(kPhoto) && short_ascii_lower(kAudio));

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    for (auto entry : table)
        if (entry == value) return true;
    return false;
}

// Runs of slashes, and slashes at either end, give no empty components: "/a//b/" becomes "a", "b".
// The views point into `path`, so its text must outlive them. "." and ".." are kept as ordinary
// names, not resolved.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

std::string_view kind_text(MediaKind kind) {
    switch (kind) {
    case MediaKind::photo: return "photo";
    case MediaKind::video: return "video";
    case MediaKind::audio: return "audio";
    }
    // Reached only by a value outside the enum; it falls back to video, as kind_from_code does.
    return "video";
}

std::optional<MediaKind> kind_from_text(std::string_view text) {
    if (text == "photo") return MediaKind::photo;
    if (text == "video") return MediaKind::video;
    if (text == "audio") return MediaKind::audio;
    return std::nullopt;
}

int kind_code(MediaKind kind) { return static_cast<int>(kind); }

MediaKind kind_from_code(long long code) {
    if (code == 0) return MediaKind::photo;
    if (code == 2) return MediaKind::audio;
    return MediaKind::video;
}

std::string lower_text(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return ascii_lower(text);
    std::string out;
    // The root locale keeps the result the same whatever the user's language; under Turkish rules,
    // for instance, "I" would not become "i".
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::optional<std::string_view> library_extension(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // The search covers the last component only, so the dot in "/a.b/clip" does not count. "clip."
    // has an extension, but an empty one, which matches no table entry.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<MediaKind> media_kind_for_extension(std::string_view path) {
    auto ext = library_extension(path);
    // Every known extension is ASCII and at most four letters; the only character outside ASCII
    // that lower-cases into ASCII is the Kelvin sign, and no extension holds a "k". So an
    // extension that is longer or has any other byte is none of them, and the rest lower-case
    // in place without an allocation: the walker asks this for every file of a tree.
    if (!ext || ext->size() > 4) return std::nullopt;
    // Holds no terminating zero; the view made below carries the length instead. The size check
    // above keeps the writes inside these four bytes.
    char buffer[4];
    for (std::size_t i = 0; i < ext->size(); ++i) {
        char c = (*ext)[i];
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view lower(buffer, ext->size());
    if (contains(kVideo, lower)) return MediaKind::video;
    if (contains(kPhoto, lower)) return MediaKind::photo;
    if (contains(kAudio, lower)) return MediaKind::audio;
    return std::nullopt;
}

// A lone "~" is not enough for a file: "~a.mp4" stays and "~$a.mp4" is skipped. is_skipped_folder
// is stricter and refuses any leading "~".
bool is_skipped_name(std::string_view name) {
    if (!name.empty() && name[0] == '.') return true;
    return name.size() >= 2 && name[0] == '~' && name[1] == '$';
}

bool is_skipped_folder(std::string_view name) {
    if (!name.empty() && (name[0] == '.' || name[0] == '~')) return true;
    std::string lower = lower_text(name);
    if (contains(kSkippedFolders, lower)) return true;
    // `ext` is a view into `lower`, which must therefore stay alive and unchanged until the
    // return. A folder named "Trip.PhotosLibrary" is caught here by its lower-cased extension.
    auto ext = library_extension(lower);
    return ext && is_utf8(*ext) && contains(kSkippedFolderExtensions, *ext);
}

bool path_under(std::string_view root, std::string_view path) {
    auto r = components(root), p = components(path);
    // components() drops the leading slash, so without this check the relative "a/b" would pass as
    // "/a/b".
    if (root.empty() || path.empty() || root[0] != '/' || path[0] != '/') return false;
    if (p.size() < r.size()) return false;
    // Whole names are compared, so "/media/ab" is not under "/media/a" as a plain prefix test
    // would say. The root "/" has no components, and every absolute path is under it.
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] != p[i]) return false;
    return true;
}

// The root itself gives an empty string, which differs from no value. Repeated slashes vanish:
// "/m/a//b" below "/m" gives "a/b".
std::optional<std::string> relative_below(std::string_view root, std::string_view path) {
    if (!path_under(root, path)) return std::nullopt;
    auto r = components(root), p = components(path);
    std::string out;
    for (std::size_t i = r.size(); i < p.size(); ++i) {
        if (!out.empty()) out += '/';
        out.append(p[i]);
    }
    return out;
}

bool is_skipped_path(std::string_view root, std::string_view path) {
    if (!path_under(root, path)) return false;
    auto r = components(root), p = components(path);
    // Starts after the root's own components, so a root with a hidden name can still be read:
    // below "/m/.x", "a.mp4" is kept while "cache/a.mp4" is skipped for its folder.
    for (std::size_t i = r.size(); i < p.size(); ++i) {
        // A name may hold bytes that are not UTF-8, and the name rules work on text.
        std::string text = lossy_utf8(p[i]);
        bool last = i + 1 == p.size();
        if (last ? is_skipped_name(text) : is_skipped_folder(text)) return true;
    }
    return false;
}

}  // namespace mirvane_lib::library
