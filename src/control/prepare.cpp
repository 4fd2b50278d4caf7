/*
 * Vets an assistant's request before the page gets it. The method name is checked and the params
 * are copied out with the relay's limits applied; prepare_call then sends the two file-naming
 * methods through their own checks, which yield either params to pass on or a refusal sentence. An
 * import keeps its params as they came and adds its paths to the read scope, while an export has
 * its output path chosen or generated, allowed for writing and stored back into the params.
 * Preparing an export can also create the Exports folder.
 */
#include "control/prepare.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::control {

namespace {

using json = nlohmann::json;

// Entries are lowercase and have no dot, because the lookup is an exact comparison against text
// that was lowercased first.
constexpr std::array<std::string_view, 11> kExportTypes = {"mp4", "mov", "mkv",  "webm", "gif", "m4a",
                                                            "wav", "mp3", "flac", "aiff", "mxf"};
constexpr std::array<std::string_view, 29> kImportTypes = {
    "mp4", "m4v",  "mov",  "mkv", "webm", "avi", "mts", "m2ts", "mxf",  "mp3",  "wav", "m4a", "aac", "flac", "ogg",
    "opus", "aif", "aiff", "png", "jpg",  "jpeg", "webp", "gif", "heic", "tif", "tiff", "srt", "vtt", "cube"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Changes only A to Z, whatever the locale; the bytes of non-ASCII characters pass through
// untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A member of another type counts as absent, so a container of 5 falls back to mp4 and a numeric
// output leads to a generated name.
std::optional<std::string> text_member(const json& params, const char* name) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(name);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The program's own files (settings, credentials, the control file) are never media for an
// assistant, nor a place it may export to, whatever the scope would let the user pick.
bool is_program_file(const AppState& state, const std::string& canonical) {
    // The data folder is resolved too, so that both sides are compared by their real location even
    // when the folder is reached through a link.
    auto data = canonical_path(state.data_dir);
    return data.ok() && is_private_data_path(data.value(), canonical);
}

std::variant<Prepared, Refusal> prepare_media_import(AppState& state, json params) {
    // Points into params, which therefore must not be moved or changed until both loops are done.
    // Null stands both for params that are not an object and for a missing member.
    const json* paths = nullptr;
    if (params.is_object())
        if (auto it = params.find("paths"); it != params.end()) paths = &*it;
    if (paths == nullptr || !paths->is_array() || paths->empty() || paths->size() > 500)
        return Refusal{"Give between 1 and 500 file paths."};
    for (const json& item : *paths) {
        if (!item.is_string()) return Refusal{"Every path must be text."};
        const std::string& text = item.get_ref<const std::string&>();
        if (!parse_checked_path(text)) return Refusal{text + " is not a full path."};
        const Refusal wrong_type{text + " is not a video, sound, picture, subtitle or LUT file."};
        if (!listed(kImportTypes, lowercase_extension(text))) return wrong_type;
        const Refusal missing{"Mirvane can't find " + text + "."};
        // The file that joins the scope is the one the path resolves to, so that one is held to the
        // same rules: a link named like a clip does not let in what it points at.
        auto canonical = canonical_path(text);
        if (!canonical.ok()) return missing;
        if (!listed(kImportTypes, lowercase_extension(canonical.value()))) return wrong_type;
        // Gets the same sentence as a missing file, so the reply does not reveal that the path is
        // one of the program's own.
        if (is_program_file(state, canonical.value())) return missing;
        struct stat st {};
        // Folders, pipes and devices are refused even when their names end in a listed extension.
        if (::stat(canonical.value().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return missing;
    }
    // Only a call that passed whole lets its files in: a refused one leaves the scope as it was.
    for (const json& item : *paths)
        if (!scope_allow_read(state.scope, item.get_ref<const std::string&>()).ok())
            return Refusal{"Mirvane can't find " + item.get_ref<const std::string&>() + "."};
    return Prepared{std::move(params)};
}

std::variant<Prepared, Refusal> prepare_export_start(AppState& state, json params, std::int64_t now_seconds) {
    // Settings that are not an object cannot carry an output; the page would refuse them anyway.
    if (!params.is_null() && !params.is_object()) return Refusal{"Give the export's settings as an object."};
    // Used only for a generated name: "MOV" becomes the extension "mov", and a call without a
    // container gets "mp4".
    std::string container = ascii_lower(text_member(params, "container").value_or("mp4"));
    std::string path;
    if (auto output = text_member(params, "output")) {
        if (!parse_checked_path(*output)) return Refusal{*output + " is not a full path."};
        if (!listed(kExportTypes, lowercase_extension(*output))) return Refusal{"Export to a video, GIF or sound file name."};
        struct stat st {};
        // lstat does not follow links, so a dangling link at this name also counts as an existing
        // file. Only the JSON value true permits replacing it; the text "true" or the number 1
        // does not.
        if (::lstat(output->c_str(), &st) == 0) {
            auto overwrite = params.find("overwrite");
            if (overwrite == params.end() || *overwrite != json(true))
                return Refusal{*output + " already exists. Choose another name, or say to replace it."};
        }
        path = *output;
    } else {
        // The container becomes part of the path below, so holding it to the list also keeps
        // slashes out of it.
        if (!listed(kExportTypes, container)) return Refusal{"Choose a container such as mp4, mov or gif."};
        std::string stem = export_file_stem(text_member(params, "name").value_or("Mirvane export"));
        std::string folder = state.projects_dir + "/Exports";
        std::error_code ec;
        // A folder that already exists is no error here, so the first export creates it and later
        // ones pass straight through.
        std::filesystem::create_directories(folder, ec);
        if (ec) return Refusal{ec.message()};
        // The name "Trip: day 1" with container "mov" at second 1700000000 gives "Trip_ day 1
        // 1700000000.mov".
        path = folder + "/" + stem + " " + std::to_string(now_seconds) + "." + container;
    }
    // Given and generated paths both pass here. The check uses the resolved target, so a link
    // leading into the program's data is refused as well.
    auto resolved = canonical_write_path(path);
    if (!resolved.ok() || is_program_file(state, resolved.value())) return Refusal{"Mirvane can't write there."};
    auto allowed = scope_allow_write(state.scope, path);
    if (!allowed.ok()) return Refusal{"Mirvane can't write there."};
    if (params.is_null()) params = json::object();
    // The page receives the path as the scope returned it, in place of whatever text the caller
    // sent.
    params["output"] = std::move(allowed).value();
    return Prepared{std::move(params)};
}

}  // namespace

json call_params(const json& request, std::string_view method, bool from_relay) {
    json params = nullptr;
    if (auto it = request.find("params"); it != request.end()) params = *it;
    // A web assistant never chooses where an export goes, nor that it replaces a file.
    if (from_relay && method == "export.start" && params.is_object()) {
        // Without an output, prepare_export_start takes its generated-name branch for every
        // relayed export.
        params.erase("output");
        params.erase("overwrite");
    }
    return params;
}

std::optional<std::string> call_method_name(const json& request) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find("method");
    if (it == request.end() || !it->is_string()) return std::nullopt;
    const std::string& name = it->get_ref<const std::string&>();
    if (name.empty() || name.size() > 63) return std::nullopt;
    for (char c : name) {
        // Spelled-out ranges keep this to ASCII; isalnum follows the locale and must not be given
        // a negative char.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (!ok) return std::nullopt;
    }
    return name;
}

// Works on the text alone, without touching the file system. "/a/clip.MP4/" gives "mp4", since the
// empty part after the last slash is skipped; "/a/.mp4" and "/a/clip" give the empty text.
std::string lowercase_extension(std::string_view path) {
    // The file name is the last component that is neither empty nor ".".
    std::string_view name;
    std::size_t end = path.size();
    while (end > 0) {
        // `end` is exclusive and above 0 here, so end - 1 cannot wrap. Each round looks one
        // component further to the left.
        std::size_t slash = path.rfind('/', end - 1);
        std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            name = part;
            break;
        }
        if (slash == std::string_view::npos) break;
        end = slash;
    }
    if (name == "..") return {};
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

// Slashes and dots become "_" like other punctuation, so "a/b.c" gives "a_b_c" and the stem cannot
// lead out of its folder. The limit of 80 counts code points, so the result may be longer than
// that in bytes.
std::string export_file_stem(std::string_view name) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
    std::int32_t at = 0;
    for (int kept = 0; kept < 80 && at < length; ++kept) {
        std::int32_t start = at;
        UChar32 c;
        // Moves `at` past one character and makes c negative for malformed UTF-8, which then turns
        // into "_". The bytes from start to at are the character as it was written.
        U8_NEXT(bytes, at, length, c);
        const auto type = c < 0 ? 0 : u_charType(c);
        bool keep = c >= 0 && (c == ' ' || c == '-' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                               type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER);
        if (keep) out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        else out += '_';
    }
    // Trimming follows the cut at 80, so a space left at the end by the cut goes too. A name of
    // nothing but spaces gives the empty text.
    std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::variant<Prepared, Refusal> prepare_call(AppState& state, std::string_view method, json params,
                                             std::int64_t now_seconds) {
    if (method == "media.import") return prepare_media_import(state, std::move(params));
    if (method == "export.start") return prepare_export_start(state, std::move(params), now_seconds);
    return Prepared{std::move(params)};
}

}  // namespace mirvane_lib::control
