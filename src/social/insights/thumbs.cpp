// A picture is fetched to a name that nothing reads, judged through one open file, and only then
// renamed to the name that every later request is answered with.
#include "social/insights/thumbs.hpp"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "core/atomic.hpp"
#include "net/net.hpp"
#include "social/insights/cache.hpp"

namespace mirvane_lib::social {

namespace {

bool picture_bytes(const unsigned char* b, std::size_t n) {
    auto starts = [&](std::string_view magic) {
        return n >= magic.size() && std::memcmp(b, magic.data(), magic.size()) == 0;
    };
    return starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") || starts("GIF89a") ||
           (starts("RIFF") && n >= 12 && std::memcmp(b + 8, "WEBP", 4) == 0);
}

// Whether the file at `path` (not followed when it is a link) is a picture within the limit. The
// size and the first bytes come from the same open file, so what is judged is what is kept.
bool stored_picture(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<std::uint64_t>(st.st_size) <= kPictureLimit;
    if (ok) {
        std::array<unsigned char, 12> head{};
        ssize_t n = ::pread(fd, head.data(), head.size(), 0);
        ok = n > 0 && picture_bytes(head.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<std::string> cache_social_image(SocialState& state, const std::string& address) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(address.data()), address.size(), digest);
    const std::string stem = state.thumbs_folder + "/" + hex_lower(std::span<const std::uint8_t>(digest, sizeof digest));
    const std::string path = stem + ".jpg";
    if (stored_picture(path)) return path;
    // Whatever else sits under the name (a broken file, a link) is not served; a fresh copy
    // replaces it.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0)) return std::nullopt;
    // The whole file lands on a name of its own first (its partial file is "<digest>.<random>.
    // mirvane-part"), so two fetches of one address at once never write into the same file.
    const std::string unchecked = stem + "." + random_uuid_hex() + ".unchecked";
    DownloadRequest request{.url = address, .target = unchecked, .limit = kPictureLimit};
    if (!download_to_file_blocking(request, [](std::uint64_t, std::uint64_t) {})) return std::nullopt;
    if (!stored_picture(unchecked) || ::rename(unchecked.c_str(), path.c_str()) != 0) {
        ::unlink(unchecked.c_str());
        return std::nullopt;
    }
    return path;
}

void cache_post_thumbnails(SocialState& state) {
    std::vector<std::pair<std::string, std::string>> found;  // post key, local path
    for (const Post& post : load_post_cache(state).posts) {
        if (post.thumb || !post.thumb_url) continue;
        if (auto path = cache_social_image(state, *post.thumb_url)) found.emplace_back(post.key, *path);
    }
    if (found.empty()) return;
    update_post_cache(state, [&](PostCache& cache) {
        for (const auto& [key, path] : found)
            for (Post& post : cache.posts)
                if (post.key == key) {
                    post.thumb = path;
                    break;
                }
    });
}

}  // namespace mirvane_lib::social
