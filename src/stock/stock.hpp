// Stock media from the free libraries that the web site searches: item previews cached under the
// cache folder and chosen renditions downloaded into the data folder, each named after what it is,
// so that asking again answers the file already on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/ipc.hpp"
#include "net/net.hpp"

namespace mirvane_lib {
struct Services;
struct AppState;
}  // namespace mirvane_lib

namespace mirvane_lib::stock {

inline constexpr std::uint64_t kPreviewLimit = 25ull * 1024 * 1024;
inline constexpr std::uint64_t kStockDownloadLimit = 4ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kNotifyFrom = 50ull * 1024 * 1024;

// The rendition a stock download fetches; every member is required.
struct StockFile {
    std::string url;       // the rendition's https address
    std::string provider;  // the library's id
    std::string item_id;   // the item's id in that library
    std::string quality;   // the rendition's quality name
    std::string ext;       // the extension the file is to get
};

// Reads the `file` argument: an object with the five keys (others ignored; a missing, mistyped or
// repeated key is refused) or an array of the five strings in order. `repeated` holds the JSON
// pointers of keys given twice, relative to the argument.
Result<StockFile, TextAnswer> read_stock_file(const Invocation& inv, const nlohmann::json& value,
                                              const std::vector<std::string>& repeated);

// A file name of ASCII letters, digits, '-', '_' and at most one dot: the first 100 characters of
// the stem and the first 8 of the lower-cased extension, every other character one '_'; a stem
// of nothing but '_' becomes "file".
std::string safe_stock_name(std::string_view stem, std::string_view extension);

// The preview's file name in the preview cache for a link that passed the guard: 32 hexadecimal
// digits of its SHA-256, a dot and its extension when that is one of the preview kinds, else "bin".
std::string preview_file_name(const PublicLink& link);

std::string previews_folder(const std::string& cache_dir);
// The path a stock file is downloaded to: media/stock/<provider>/<item>-<quality>.<ext> in the
// data folder.
std::string stock_target(const std::string& data_dir, const StockFile& file);

// The path of the preview file, fetched unless already cached. The arguments of both commands must
// outlive the wait.
asio::awaitable<Result<std::string>> stock_preview(Services& app, AppState& state, const std::string& url);
// The canonical path of the downloaded rendition, fetched unless already there.
asio::awaitable<Result<std::string>> stock_download(Services& app, AppState& state, const std::string& transfer_id,
                                                    const StockFile& file);

}  // namespace mirvane_lib::stock
