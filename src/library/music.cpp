/*
 * Reads a music file's tags, length and sound format by running ffprobe on it and picking values
 * out of the JSON report. read_audio_metadata runs the tool and parses its output, then
 * metadata_from_report chooses between the container's values and those of the first audio stream.
 * The small text helpers turn raw tags into clean strings and numbers, giving no value for what
 * they can't read. A failed run or an unusable report still yields a result, with only the path
 * set.
 */
#include "library/music.hpp"

#include <charconv>
#include <cmath>

#include <asio.hpp>

#include "core/json_reader.hpp"
#include "media/runner.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A tag's text by its name in any case (containers spell the same tag TITLE, Title or title).
std::optional<std::string> tag(const nlohmann::json& tags, std::string_view name) {
    if (!tags.is_object()) return std::nullopt;
    // The first matching key with a text value wins; a match holding some other type is passed
    // over and the search goes on.
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (equals_ignoring_ascii_case(it.key(), name) && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

}  // namespace

// Path and duration are written every time; the other keys appear only when they have a value.
nlohmann::ordered_json to_json(const MusicMetadata& m) {
    nlohmann::ordered_json j;
    j["path"] = m.path;
    if (m.title) j["title"] = *m.title;
    if (m.artist) j["artist"] = *m.artist;
    if (m.album) j["album"] = *m.album;
    if (m.genre) j["genre"] = *m.genre;
    if (m.year) j["year"] = *m.year;
    if (m.track) j["track"] = *m.track;
    j["duration"] = m.duration;
    if (m.sample_rate) j["sampleRate"] = *m.sample_rate;
    if (m.channels) j["channels"] = *m.channels;
    if (m.artwork) j["artwork"] = *m.artwork;
    return j;
}

std::optional<std::string> clean_tag_text(std::string_view text) {
    std::string lossy = lossy_utf8(text);
    std::string_view t = lossy;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    // Trimmed before it is cut, so leading blanks don't use up the 300. A tag of blanks alone ends
    // up empty and gives no value, which makes to_json leave its key out.
    std::string cut = first_chars(t, 300);
    if (cut.empty()) return std::nullopt;
    return cut;
}

// Only the first four characters after any blanks are read, so a full date works: "2004-05-17"
// builds 2, 20, 200, 2004 and stops. "May 2004" and "04" give no value.
std::optional<std::uint32_t> year_from_text(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    if (text.size() < 4) return std::nullopt;
    std::uint32_t year = 0;
    for (int i = 0; i < 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        year = year * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return year;
}

std::optional<std::uint32_t> track_from_text(std::string_view text) {
    // std::from_chars does not accept a plus sign, so one is taken off first: "+7" and "07" both
    // give 7, while "++7" fails the digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 32 bits, such as 4294967296, is reported as an error by from_chars
    // and gives no value instead of wrapping.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

MusicMetadata metadata_from_report(std::string path, const nlohmann::json& report) {
    // The path may not be UTF-8, and nlohmann's dump throws on such text by default, so a repaired
    // copy is stored.
    MusicMetadata m{.path = lossy_utf8(path)};
    // Gives `format` something to refer to when the report has no such object, so later lookups
    // simply find nothing. It must live as long as `format` is used.
    const nlohmann::json empty = nlohmann::json::object();
    auto f = report.find("format");
    const nlohmann::json& format = f != report.end() && f->is_object() ? *f : empty;
    // The report is outside input: a stream that is not an object, or a codec type that is not a
    // text, is no audio stream (json's value() would throw on either).
    const nlohmann::json* audio = nullptr;
    if (auto streams = report.find("streams"); streams != report.end() && streams->is_array())
        for (const auto& s : *streams) {
            if (!s.is_object()) continue;
            auto type = s.find("codec_type");
            if (type != s.end() && type->is_string() && type->get_ref<const std::string&>() == "audio") {
                // Points into `report`, so it is valid only while the report is; later audio
                // streams are ignored.
                audio = &s;
                break;
            }
        }
    // Takes a JSON number or a text that is a number from end to end: "44100" is read, "44100 Hz"
    // is not.
    auto number = [](const nlohmann::json& obj, const char* key) -> std::optional<double> {
        auto it = obj.find(key);
        if (it == obj.end()) return std::nullopt;
        double v = 0;
        if (it->is_number()) v = it->get<double>();
        else if (it->is_string()) {
            const std::string& t = it->get_ref<const std::string&>();
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
        } else return std::nullopt;
        // from_chars also accepts "inf" and "nan", which would upset the comparisons and casts
        // below.
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    };
    // The container's duration comes first; the stream's is tried only when that is absent,
    // unreadable or not above zero.
    if (auto d = number(format, "duration"); d && *d > 0) m.duration = *d;
    else if (audio) if (auto d = number(*audio, "duration"); d && *d > 0) m.duration = *d;
    if (audio) {
        // Converting a double that doesn't fit the integer type is undefined behaviour, so the
        // range is checked before the cast, here up to the 32-bit maximum and for channels up to
        // 255.
        if (auto r = number(*audio, "sample_rate"); r && *r >= 0 && *r <= 4294967295.0)
            m.sample_rate = static_cast<std::uint32_t>(*r);
        if (auto c = number(*audio, "channels"); c && *c >= 0 && *c <= 255) m.channels = static_cast<std::uint8_t>(*c);
    }
    // The container's tags are the file's primary tag; Ogg and Opus keep theirs on the stream.
    const nlohmann::json* tags = nullptr;
    // An empty tags object counts as none; otherwise it would hide the tags on the stream.
    if (auto t = format.find("tags"); t != format.end() && t->is_object() && !t->empty()) tags = &*t;
    else if (audio)
        if (auto t2 = audio->find("tags"); t2 != audio->end() && t2->is_object()) tags = &*t2;
    if (!tags) return m;
    auto text = [&](std::string_view name) -> std::optional<std::string> {
        auto v = tag(*tags, name);
        return v ? clean_tag_text(*v) : std::nullopt;
    };
    m.title = text("title");
    m.artist = text("artist");
    m.album = text("album");
    m.genre = text("genre");
    // "date" is consulted only when there is no "year" text at all.
    auto year = tag(*tags, "year");
    if (!year) year = tag(*tags, "date");
    if (year) m.year = year_from_text(*year);
    if (auto track = tag(*tags, "track")) m.track = track_from_text(*track);
    return m;
}

asio::awaitable<MusicMetadata> read_audio_metadata(std::string path) {
    std::vector<std::string> args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                     path};
    // Shut in to the file: a playlist or list inside it must not describe files outside the scope.
    std::vector<std::string> read(1, path);
    auto output = co_await media::run_sidecar_confined("ffprobe", std::move(args), std::move(read));
    // Failure is not passed on as an error: the caller gets a record that names the file and has
    // no tags.
    if (!output.ok()) co_return MusicMetadata{.path = lossy_utf8(path)};
    auto report = mirvane_lib::read_json(output.value());
    // Text that isn't valid JSON arrives as a discarded value, not an exception, and a list or
    // bare value has no sections to look up.
    if (report.is_discarded() || !report.is_object()) co_return MusicMetadata{.path = lossy_utf8(path)};
    co_return metadata_from_report(std::move(path), report);
}

}  // namespace mirvane_lib::library
