// Fontsource downloads, through the shared streaming download and its link guard.
#include "fonts/fontsource.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "fonts/face.hpp"
#include "fonts/store.hpp"
#include "net/net.hpp"

namespace mirvane_lib::fonts {

namespace {

AppError not_fontsource_error() { return AppError::invalid("That isn't a Fontsource font."); }

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One lock per local file, so two requests for it never write the same partial file; entries are
// dropped when nobody holds them.
class TargetLocks {
public:
    std::shared_ptr<std::mutex> take(const std::string& target) {
        std::lock_guard guard(lock_);
        for (auto it = locks_.begin(); it != locks_.end();) {
            if (it->second.use_count() == 1) it = locks_.erase(it);
            else ++it;
        }
        auto& slot = locks_[target];
        if (!slot) slot = std::make_shared<std::mutex>();
        return slot;
    }

private:
    std::mutex lock_;  // "fontsource lock": guards the map only
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
    static TargetLocks locks;
    return locks;
}

Result<std::string> read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return io_error(errno == 0 ? EIO : errno);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return io_error(EIO);
    return bytes.str();
}

Result<std::string> fetch_blocking(const std::string& url, const std::string& target) {
    auto held = target_locks().take(target);
    std::lock_guard guard(*held);
    // The request that waited here finds the file the first one fetched.
    if (regular_file(target)) return target;
    DownloadRequest request{.transfer_id = std::nullopt, .url = url, .target = target, .cancel = nullptr,
                            .limit = kMaxFontBytes};
    TRY(download_to_file_blocking(request, {}));
    std::string bytes = TRY(read_back(target));
    // The web view will load whatever is kept here, so the file must be a font by its tables too,
    // not only by its first bytes.
    if (!sniff_font_format(bytes) || !read_face(bytes).ok()) {
        ::unlink(target.c_str());
        return not_a_font_error();
    }
    return target;
}

}  // namespace

bool is_fontsource_segment(std::string_view text) {
    if (text.empty() || text.size() > 120 || text.front() == '.') return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.' || c == '@';
        if (!ok) return false;
    }
    return true;
}

Result<FontsourceFile> parse_fontsource_url(std::string_view url) {
    if (url.substr(0, kFontsourceFilesBase.size()) != kFontsourceFilesBase) return not_fontsource_error();
    std::string_view rest = url.substr(kFontsourceFilesBase.size());
    std::vector<std::string_view> parts;
    for (;;) {
        auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.size() != 3 || parts[0] != "fonts") return not_fontsource_error();
    std::string_view id = parts[1], file = parts[2];
    if (!is_fontsource_segment(id) || !is_fontsource_segment(file)) return not_fontsource_error();
    if (!ends_with(file, ".woff2") && !ends_with(file, ".woff") && !ends_with(file, ".ttf"))
        return not_fontsource_error();
    // Both parts become path components: no "..", even inside a name.
    if (!safe_component(id) || !safe_component(file)) return not_fontsource_error();
    return FontsourceFile{.id = std::string(id), .file = std::string(file)};
}

std::string fontsource_local_path(std::string_view data_dir, const FontsourceFile& file) {
    return std::string(data_dir) + "/fonts/fontsource/" + file.id + "/" + file.file;
}

asio::awaitable<Result<std::string>> fontsource_fetch(Services& app, const std::string& data_dir, const std::string& url) {
    FontsourceFile file = CO_TRY(parse_fontsource_url(url));
    std::string target = fontsource_local_path(data_dir, file);
    if (regular_file(target)) co_return target;
    struct Outcome {
        std::optional<Result<std::string>> result;
    };
    auto work = [url, target] { return Outcome{fetch_blocking(url, target)}; };
    Outcome outcome;
    try {
        outcome = co_await on_network_pool(*app.runtime, work);
    } catch (...) {
        co_return AppError::io("interrupted");
    }
    co_return std::move(*outcome.result);
}

}  // namespace mirvane_lib::fonts
