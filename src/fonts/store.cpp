// The index of imported fonts and the removal of one font.
#include "fonts/store.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/atomic.hpp"
#include "core/json_repeats.hpp"

namespace mirvane_lib::fonts {

namespace {

using json = nlohmann::json;

// Keeps the imported fonts as a JSON array in one index file and removes single fonts with their
// stored copies. Reading is all or nothing: the text is parsed, checked for repeated members and
// turned into records, and one bad item makes the whole list come back empty. Writing runs the
// other way, from records through to_json to a single file write. The functions that read and
// write the index don't take the index lock themselves, so code that changes the list must hold it
// across both steps.
constexpr const char* kKeys[] = {"id", "family", "file", "format", "weight", "italic", "originalName"};

// Thrown by the member readers and caught in parse_fonts_index, so it never leaves this file. It
// carries no detail because every failure gets the same answer, an empty list.
struct Unreadable {};

std::string text_member(const json& v) {
    if (!v.is_string()) throw Unreadable{};
    return v.get<std::string>();
}

FontFormat format_member(const json& v) {
    std::optional<FontFormat> format;
    if (v.is_string()) {
        format = format_from_name(v.get<std::string>());
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        // The older spelling of a unit value: {"ttf": null}.
        format = format_from_name(v.begin().key());
    }
    if (!format) throw Unreadable{};
    return *format;
}

// The range is checked before the cast, since 65936 would otherwise wrap to 400. Negative numbers
// and fractions are refused, even 400.0, which JSON parsing stores as a float.
std::uint16_t weight_member(const json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= 65535) return static_cast<std::uint16_t>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
    }
    throw Unreadable{};
}

// Expects seven non-null pointers in the order of kKeys, so 3 is the format and 5 the italic flag.
// Reordering the keys means changing these positions and would misread records stored as arrays.
ImportedFont record_from(const json* values[7]) {
    if (!values[5]->is_boolean()) throw Unreadable{};
    return ImportedFont{
        .id = text_member(*values[0]),
        .family = text_member(*values[1]),
        .file = text_member(*values[2]),
        .format = format_member(*values[3]),
        .weight = weight_member(*values[4]),
        .italic = values[5]->get<bool>(),
        .original_name = text_member(*values[6]),
    };
}

// A repeated member of a record, or a repeat inside its format, spoils the record; a repeated
// member the reader does not know is skipped like any unknown member.
bool spoiling_repeat(const std::string& pointer) {
    // "/<index>/<key>[/...]"
    auto second = pointer.find('/', 1);
    if (second == std::string::npos) return true;
    // "/0/format/ttf" leaves "format/ttf" and so the key "format", which spoils the index;
    // "/0/note" gives "note", which is ignored.
    std::string rest = pointer.substr(second + 1);
    std::string key = rest.substr(0, rest.find('/'));
    bool known = false;
    for (const char* k : kKeys) known = known || key == k;
    if (!known) {
        // Inside a record given as an array, the format is its fourth value.
        return key == "3";
    }
    return true;
}

}  // namespace

// The ordered object keeps the members in this order. The index and the import outcomes both use
// it, so a renamed key changes both, and must change in kKeys too.
nlohmann::ordered_json to_json(const ImportedFont& font) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = font.id;
    j["family"] = font.family;
    j["file"] = font.file;
    j["format"] = std::string(format_name(font.format));
    j["weight"] = font.weight;
    j["italic"] = font.italic;
    j["originalName"] = font.original_name;
    return j;
}

std::string imported_fonts_dir(std::string_view data_dir) { return std::string(data_dir) + "/fonts/imported"; }
std::string fonts_index_path(std::string_view data_dir) { return imported_fonts_dir(data_dir) + "/fonts.json"; }

std::vector<ImportedFont> parse_fonts_index(std::string_view text) {
    // A parsed object holds one value per key, so repeats can't be seen in doc and are collected
    // separately.
    std::vector<std::string> repeated;
    json doc;
    try {
        doc = parse_json_noting_repeats(text, repeated);
    } catch (const json::exception&) {
        return {};
    }
    for (const auto& pointer : repeated)
        if (spoiling_repeat(pointer)) return {};
    if (!doc.is_array()) return {};
    std::vector<ImportedFont> out;
    try {
        for (const json& item : doc) {
            // These point into doc and are good only while it lives; record_from copies the values
            // out.
            const json* values[7];
            if (item.is_object()) {
                for (int i = 0; i < 7; ++i) {
                    auto it = item.find(kKeys[i]);
                    // All seven members are required; extra ones are not looked at.
                    if (it == item.end()) return {};
                    values[i] = &*it;
                }
            } else if (item.is_array() && item.size() == 7) {
                for (std::size_t i = 0; i < 7; ++i) values[i] = &item[i];
            } else {
                return {};
            }
            out.push_back(record_from(values));
        }
    } catch (const Unreadable&) {
        return {};
    } catch (const json::exception&) {
        return {};
    }
    return out;
}

std::vector<ImportedFont> read_fonts_index(std::string_view data_dir) {
    std::ifstream in(fonts_index_path(data_dir), std::ios::binary);
    // A missing index reads as an empty list, so the first import needs no file prepared.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    return parse_fonts_index(text.str());
}

std::string fonts_index_text(const std::vector<ImportedFont>& fonts) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& font : fonts) list.push_back(to_json(font));
    // dump throws on text that isn't valid UTF-8, so records must hold clean UTF-8 before they get
    // here; the import passes paths and names through lossy_utf8.
    return list.dump(2);
}

Result<void> fonts_index_json(std::string_view data_dir, const std::vector<ImportedFont>& fonts) {
    return write_file_atomic(fonts_index_path(data_dir), fonts_index_text(fonts));
}

// One lock serves every data folder. It isn't recursive, so a holder must not call
// import_font_file or remove_imported_font.
std::mutex& fonts_index_lock() {
    static std::mutex lock;
    return lock;
}

bool safe_component(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative, fall below
    // 0x20 and refuse every non-ASCII name.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

AppError unsafe_name_error() { return AppError::invalid("That name isn't allowed."); }

Result<std::vector<ImportedFont>> remove_imported_font(std::string_view data_dir, std::string_view id) {
    if (!safe_component(id)) return unsafe_name_error();
    std::lock_guard guard(fonts_index_lock());
    auto fonts = read_fonts_index(data_dir);
    auto it = std::find_if(fonts.begin(), fonts.end(), [&](const ImportedFont& f) { return f.id == id; });
    // An id that isn't listed is no error: the list comes back unchanged and nothing is written.
    if (it == fonts.end()) return fonts;
    // Copied because the erase below destroys the element, while its id, format and path are still
    // needed.
    ImportedFont removed = *it;
    fonts.erase(it);
    // Only the copy this program stored for the record is deleted: the path is made from the id
    // and the format again and must equal the recorded one, so an index edited by hand cannot
    // point the deletion anywhere else.
    std::string own_copy = imported_fonts_dir(data_dir) + "/" + removed.id + "." + std::string(format_name(removed.format));
    if (removed.file == own_copy) ::unlink(own_copy.c_str());
    TRY(fonts_index_json(data_dir, fonts));
    return fonts;
}

}  // namespace mirvane_lib::fonts
