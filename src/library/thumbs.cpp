#include "library/thumbs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <asio.hpp>
#include <openssl/evp.h>

#include "core/atomic.hpp"
#include "core/json_reader.hpp"
#include "core/runtime.hpp"
#include "library/item.hpp"
#include "media/runner.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

constexpr std::uint64_t kMaxCoverBytes = 20971520;

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string sha256_hex(std::string_view text) {
    // Fetched once: an implicit fetch on every digest costs more than the digest of a short name.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, sha256, nullptr);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One embedded picture as ffprobe lists it.
struct Picture {
    int index = 0;
    bool front = false;
    std::string mime;
};

std::vector<Picture> attached_pictures(const nlohmann::json& report) {
    std::vector<Picture> out;
    auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array()) return out;
    for (const auto& s : *streams) {
        auto disposition = s.find("disposition");
        if (disposition == s.end() || !disposition->is_object()) continue;
        auto attached = disposition->find("attached_pic");
        if (attached == disposition->end() || !attached->is_number() || attached->get<int>() != 1) continue;
        auto index = s.find("index");
        auto codec = s.find("codec_name");
        if (index == s.end() || !index->is_number_integer() || codec == s.end() || !codec->is_string()) continue;
        Picture p{.index = index->get<int>()};
        std::string c = codec->get<std::string>();
        if (c == "png") p.mime = "image/png";
        else if (c == "mjpeg") p.mime = "image/jpeg";
        // ID3's picture type and the FLAC/Vorbis one both reach the stream's comment tag.
        if (auto tags = s.find("tags"); tags != s.end() && tags->is_object())
            if (auto comment = tags->find("comment"); comment != tags->end() && comment->is_string())
                p.front = comment->get<std::string>() == "Cover (front)";
        out.push_back(std::move(p));
    }
    std::stable_partition(out.begin(), out.end(), [](const Picture& p) { return p.front; });
    return out;
}

}  // namespace

std::uint32_t thumb_height(std::uint32_t asked) { return std::clamp<std::uint32_t>(asked, 48, 720); }

std::string library_thumbnail_name(const std::string& path_text, std::uint64_t size,
                                   std::optional<std::int64_t> modified, std::uint32_t h) {
    std::string text = lossy_utf8(path_text);
    text += '\0';
    text += std::to_string(size);
    text += '\0';
    text += std::to_string(modified.value_or(0));
    text += '\0';
    text += std::to_string(h);
    return sha256_hex(text);
}

std::string library_thumbnail_path(const std::string& cache_dir, const std::string& path_text, std::uint64_t size,
                                   std::optional<std::int64_t> modified, std::uint32_t asked_height) {
    return cache_dir + "/" + kThumbFolder + "/" +
           library_thumbnail_name(path_text, size, modified, thumb_height(asked_height)) + ".jpg";
}

std::vector<std::string> library_thumbnail_args(const std::string& input, const std::string& output, std::uint32_t h,
                                                double seek) {
    char seek_text[32];
    auto [end, ec] = std::to_chars(seek_text, seek_text + sizeof seek_text, seek, std::chars_format::fixed, 2);
    (void)ec;
    std::string seek_arg(seek_text, end);
    std::string filter = "scale=-2:'min(" + std::to_string(h) + ",ih)':flags=bilinear";
    // A seek before the input is a fast jump, which is what a video's frame at 1 s wants. At 0 it
    // is placed after the input, where it means the same: ffmpeg 5.1 (Debian 12) given "-ss 0"
    // before a JPEG input exits 0 and writes nothing.
    if (seek > 0)
        return {"-v", "error", "-y", "-ss", seek_arg, "-i", input, "-frames:v", "1", "-vf", filter, "-q:v", "6", output};
    return {"-v", "error", "-y", "-i", input, "-ss", seek_arg, "-frames:v", "1", "-vf", filter, "-q:v", "6", output};
}

// Every child here is shut in to the one file it reads and the one it writes: a playlist or list
// inside a library file must not reach files outside the library's folders.
asio::awaitable<Result<std::string>> confined_run(std::string program, std::vector<std::string> args, std::string input,
                                                  std::string output = {}) {
    std::vector<std::string> read(1, std::move(input));
    std::vector<std::string> write;
    if (!output.empty()) write.push_back(std::move(output));
    co_return co_await media::run_sidecar_confined(program, std::move(args), std::move(read), std::move(write));
}

asio::awaitable<std::optional<CoverArt>> audio_cover_art(std::string path, std::string scratch) {
    std::vector<std::string> probe_args = {"-v", "error", "-print_format", "json", "-show_streams", path};
    auto report_text = co_await confined_run("ffprobe", std::move(probe_args), path);
    if (!report_text.ok()) co_return std::nullopt;
    auto report = mirvane_lib::read_json(report_text.value());
    if (report.is_discarded()) co_return std::nullopt;
    for (const auto& picture : attached_pictures(report)) {
        if (picture.mime.empty()) continue;
        // A stream copy into one image hands the embedded picture's bytes over unchanged.
        std::vector<std::string> args = {"-v", "error", "-y", "-i", path, "-map",
                                         "0:" + std::to_string(picture.index), "-c", "copy", "-frames:v", "1",
                                         "-f", "image2", "-update", "1", lossy_utf8(scratch)};
        auto copied = co_await confined_run("ffmpeg", std::move(args), path, scratch);
        auto bytes = copied.ok() ? read_whole(scratch) : std::nullopt;
        std::remove(scratch.c_str());
        if (!bytes || bytes->empty() || bytes->size() >= kMaxCoverBytes) continue;
        co_return CoverArt{std::move(*bytes), picture.mime};
    }
    co_return std::nullopt;
}

asio::awaitable<Result<std::optional<std::string>>> library_thumbnail(Runtime& runtime, ThumbnailRequest request) {
    (void)runtime;
    std::uint32_t h = thumb_height(request.height);
    std::string folder = request.cache_dir + "/" + kThumbFolder;
    // Named by the item's id, which keeps apart two paths whose text forms are the same.
    std::string out = folder + "/" +
                      library_thumbnail_name(item_id_for_path(request.path), request.size, request.modified, h) +
                      ".jpg";
    if (is_regular_file(out)) co_return std::optional<std::string>(out);
    CO_TRY(create_folders(folder));
    // Pictures are made under a name of their own and renamed into place once they hold bytes:
    // the confinement creates the file it may write before ffmpeg starts, and a run that wrote
    // nothing must not leave an empty thumbnail behind.
    const std::string partial = folder + "/" + random_uuid_hex() + ".part.jpg";
    auto made = [&]() -> Result<std::optional<std::string>> {
        struct stat st {};
        bool filled = ::stat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
        if (!filled) {
            std::remove(partial.c_str());
            return std::optional<std::string>{};
        }
        if (::rename(partial.c_str(), out.c_str()) != 0) {
            int error = errno;
            std::remove(partial.c_str());
            return io_error(error);
        }
        return std::optional<std::string>(out);
    };
    switch (request.kind) {
    case MediaKind::audio: {
        // The scratch file is named for a name of its own: the write below sweeps what killed
        // writes of `out` left, and must not take the scratch of another request for `out`.
        auto art = co_await audio_cover_art(request.path, temporary_sibling(out + ".cover"));
        if (!art) co_return std::optional<std::string>{};
        CO_TRY(write_file_atomic(out, art->bytes));
        co_return std::optional<std::string>(out);
    }
    case MediaKind::video: {
        auto first = co_await confined_run("ffmpeg", library_thumbnail_args(request.path, partial, h, 1.0),
                                           request.path, partial);
        if (first.ok()) {
            auto picture = made();
            if (!picture || *picture) co_return picture;
        }
        // A clip shorter than a second has no frame at 1 s.
        auto second = co_await confined_run("ffmpeg", library_thumbnail_args(request.path, partial, h, 0.0),
                                            request.path, partial);
        if (!second.ok()) {
            std::remove(partial.c_str());
            co_return std::move(second).error();
        }
        co_return made();
    }
    case MediaKind::photo: {
        auto run = co_await confined_run("ffmpeg", library_thumbnail_args(request.path, partial, h, 0.0), request.path,
                                         partial);
        if (!run.ok()) {
            std::remove(partial.c_str());
            co_return std::move(run).error();
        }
        co_return made();
    }
    }
    co_return std::optional<std::string>{};
}

}  // namespace mirvane_lib::library
