#include "stock/stock.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>

#include "core/utf8.hpp"
#include "core/atomic.hpp"
#include "core/dispatcher.hpp"
#include "core/jobs.hpp"
#include "core/notify.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "library/kinds.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::stock {

namespace {

constexpr std::array<std::string_view, 9> kPreviewExtensions = {"jpg", "jpeg", "png", "webp", "gif",
                                                                "mp3", "ogg",  "m4a", "mp4"};

// The first `limit` characters, each ASCII letter, digit and '-' kept and any other one '_'.
std::string map_chars(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size() && count < limit; ++count) {
        std::size_t n = utf8_char_length(text, i);
        char c = text[i];
        bool keep = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
        out += keep ? c : '_';
        i += n;
    }
    return out;
}

bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where a transfer writes before its file takes the final name: a hidden sibling of its own, so
// that two requests for the same file at once never share a partial file, and the final name only
// ever holds a whole file.
std::string private_target(const std::string& target) {
    std::string_view folder = parent_folder(target);
    std::string_view name = final_component(target);
    auto ext = extension_of(name);
    return std::string(folder) + "/." + random_uuid_hex() + (ext ? "." + std::string(*ext) : std::string());
}

// Moves a finished transfer onto its final name (a concurrent twin may have put the same file
// there first; the rename replaces it whole).
Result<void> settle(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int error = errno;
        (void)::unlink(from.c_str());
        return io_error(error);
    }
    return {};
}

Result<StockFile, TextAnswer> refuse_file(const Invocation& inv, const std::string& why) {
    return TextAnswer{"invalid args `file` for command `" + inv.command + "`: " + why};
}

}  // namespace

Result<StockFile, TextAnswer> read_stock_file(const Invocation& inv, const nlohmann::json& value,
                                              const std::vector<std::string>& repeated) {
    static constexpr std::array<const char*, 5> kKeys = {"url", "provider", "itemId", "quality", "ext"};
    std::array<std::string, 5> texts;
    if (value.is_array()) {
        if (value.size() != kKeys.size()) return refuse_file(inv, "expected an array of 5 strings");
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (!value[i].is_string()) return refuse_file(inv, "expected a string at " + std::to_string(i));
            texts[i] = value[i].get<std::string>();
        }
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            std::string key = kKeys[i];
            if (std::find(repeated.begin(), repeated.end(), "/" + key) != repeated.end())
                return refuse_file(inv, "duplicate field `" + key + "`");
            auto it = value.find(key);
            if (it == value.end()) return refuse_file(inv, "missing field `" + key + "`");
            if (!it->is_string()) return refuse_file(inv, "field `" + key + "` is not a string");
            texts[i] = it->get<std::string>();
        }
    } else {
        return refuse_file(inv, std::string("expected struct StockFile, got ") + value.type_name());
    }
    return StockFile{.url = std::move(texts[0]),
                     .provider = std::move(texts[1]),
                     .item_id = std::move(texts[2]),
                     .quality = std::move(texts[3]),
                     .ext = std::move(texts[4])};
}

std::string safe_stock_name(std::string_view stem, std::string_view extension) {
    std::string name = map_chars(stem, 100);
    if (std::all_of(name.begin(), name.end(), [](char c) { return c == '_'; })) name = "file";
    std::string ext = map_chars(ascii_lower(extension), 8);
    if (ext.empty()) return name;
    return name + "." + ext;
}

std::string preview_file_name(const PublicLink& link) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(link.url.data(), link.url.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16)
        std::abort();  // SHA-256 is always there; without it nothing about the build holds
    std::string name = hex_lower(std::string_view(reinterpret_cast<const char*>(digest), 16));

    std::string ext = "bin";
    CURLU* url = curl_url();
    char* path = nullptr;
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, link.url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PATH, &path, 0) == CURLUE_OK && path != nullptr) {
        std::string_view segment = final_component(path);
        if (auto found = extension_of(segment)) {
            std::string lowered = ascii_lower(*found);
            if (std::find(kPreviewExtensions.begin(), kPreviewExtensions.end(), lowered) != kPreviewExtensions.end())
                ext = lowered;
        }
    }
    curl_free(path);
    curl_url_cleanup(url);
    return name + "." + ext;
}

std::string previews_folder(const std::string& cache_dir) { return cache_dir + "/stock-previews"; }

std::string stock_target(const std::string& data_dir, const StockFile& file) {
    return data_dir + "/media/stock/" + safe_stock_name(file.provider, "") + "/" +
           safe_stock_name(file.item_id + "-" + file.quality, file.ext);
}

asio::awaitable<Result<std::string>> stock_preview(Services& app, AppState& state, const std::string& url) {
    StockLink link = CO_TRY(check_stock_link(url));
    const std::string path =
        previews_folder(state.cache_dir) + "/" + preview_file_name(PublicLink{.url = link.url, .host = {}});
    if (!regular_file(path)) {
        const std::string scratch = private_target(path);
        DownloadRequest request{.transfer_id = std::nullopt,
                                .url = link.url,
                                .target = scratch,
                                .cancel = nullptr,
                                .limit = kPreviewLimit,
                                .build_address = link.build_address};
        auto running = download_to_file(app, std::move(request));
        Result<void> fetched = co_await std::move(running);
        if (!fetched.ok()) co_return std::move(fetched).error();
        CO_TRY(settle(scratch, path));
    }
    // The preview lies under the cache folder, which the scope allows already; only the web view's
    // asset protocol must learn of it, and a failure there only means no picture.
    if (state.scope.on_allow_read) {
        try {
            state.scope.on_allow_read(path);
        } catch (...) {
        }
    }
    co_return path;
}

asio::awaitable<Result<std::string>> stock_download(Services& app, AppState& state, const std::string& transfer_id,
                                                    const StockFile& file) {
    const std::string target = stock_target(state.data_dir, file);
    const std::string name(final_component(target));
    if (!library::media_kind_for_extension(name)) co_return AppError::not_media();
    if (!regular_file(target)) {
        StockLink link = CO_TRY(check_stock_link(file.url));
        JobGuard job = job_register(state.jobs, "download:" + transfer_id);
        const std::string scratch = private_target(target);
        DownloadRequest request{.transfer_id = transfer_id,
                                .url = link.url,
                                .target = scratch,
                                .cancel = &job,
                                .limit = kStockDownloadLimit,
                                .build_address = link.build_address};
        auto running = download_to_file(app, std::move(request));
        Result<void> fetched = co_await std::move(running);
        if (!fetched.ok()) co_return std::move(fetched).error();
        CO_TRY(settle(scratch, target));
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kNotifyFrom) {
            // The notification waits on the session bus: it goes to the blocking pool.
            auto notify = [&app, name] {
                notify_job_done(app, job_done::DownloadFinished{.file_name = first_chars(name, 80)});
                return true;
            };
            auto shown = on_blocking_pool(*app.runtime, notify);
            try {
                (void)co_await std::move(shown);
            } catch (...) {
            }
        }
        job.finish();
    }
    co_return scope_allow_read(state.scope, target);
}

}  // namespace mirvane_lib::stock
