// The media server's answer to a request head, from the head's bytes to the status line, headers
// and the bytes of the file that follow: the input is the head as a client sends it, read by the
// server's own head reader. The server's token is "t"; its read filter serves a few files of a
// scratch folder by their last path component ("clip.mp4" of 1000 bytes, "empty.wav", the folder
// "folder", the FIFO "pipe"). Whatever the head, the answer is one well-formed head whose lengths
// agree, and the bytes owed lie inside a regular file the filter allowed.
#include <sys/stat.h>

#include <charconv>

#include "fuzz_support.hpp"
#include "media/media_answer.hpp"

using namespace mirvane_lib;

namespace {

constexpr std::string_view kToken = "t";
constexpr std::uint64_t kClipSize = 1000;

const std::string& folder() {
    static const std::string made = [] {
        const std::string& at = fuzz::scratch_folder();
        fuzz::write_file(at + "/clip.mp4", std::string(kClipSize, 'c'));
        fuzz::write_file(at + "/empty.wav", "");
        std::filesystem::create_directories(at + "/folder");
        ::mkfifo((at + "/pipe").c_str(), 0600);
        return at;
    }();
    return made;
}

Result<std::string> filter(std::string_view path_text) {
    auto slash = path_text.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path_text : path_text.substr(slash + 1);
    for (std::string_view known : {"clip.mp4", "empty.wav", "folder", "pipe", "missing.mp4"})
        if (name == known) return folder() + "/" + std::string(name);
    return AppError::path_not_allowed();
}

// The value of the header `name` (with its ": "), or nothing.
std::optional<std::string_view> header(std::string_view head, std::string_view name) {
    std::string key = "\r\n" + std::string(name) + ": ";
    auto at = head.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

std::uint64_t number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) std::abort();
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)folder();
    media::RequestHeadReader reader;
    reader.add(fuzz::text(data, size).substr(0, 16384));
    if (reader.end() != media::RequestHeadReader::State::done) return 0;
    const media::RequestHead& head = reader.head();
    media::MediaAnswer answer = media::plan_media_answer(head, kToken, filter);

    // One head: the status line, CRLF-ended header lines of printable ASCII, one blank line at its end.
    const std::string& text = answer.head;
    if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 16 || text.find("\r\n\r\n") != text.size() - 4) std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && (i == 0 || text[i - 1] != '\r')) std::abort();
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) std::abort();
        if ((c < 0x20 && c != '\r' && c != '\n') || c >= 0x7F) std::abort();
    }
    const int status = static_cast<int>(number(std::string_view(text).substr(9, 3)));
    const std::uint64_t declared = number(header(text, "Content-Length").value_or("x"));

    if (status != 200 && status != 206) {
        if (answer.file || answer.length != 0 || declared != 0) std::abort();
        return 0;
    }
    if (head.method != "GET" && head.method != "HEAD") std::abort();
    // Only the two regular files are ever served, and only with the right token.
    std::string_view target = head.target;
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    if (target.substr(0, target.find('/')) != kToken) std::abort();
    const std::uint64_t file_size = text.find("video/mp4") != std::string::npos ? kClipSize : 0;
    if (declared > file_size) std::abort();
    if (head.method == "HEAD" || declared == 0) {
        if (answer.file || answer.length != 0) std::abort();
    } else {
        if (!answer.file || answer.file->size() != file_size || answer.length != declared) std::abort();
        if (answer.first > file_size || answer.length > file_size - answer.first) std::abort();
    }
    auto content_range = header(text, "Content-Range");
    if ((status == 206) != content_range.has_value()) std::abort();
    if (status == 200 && declared != file_size) std::abort();
    if (content_range) {
        // bytes first-last/size, agreeing with the length declared and the file.
        std::string expected = "bytes " + std::to_string(answer.first) + "-" +
                               std::to_string(answer.first + declared - 1) + "/" + std::to_string(file_size);
        if (head.method == "GET" && *content_range != expected) std::abort();
        if (declared == 0) std::abort();
    }
    return 0;
}
