// The stock libraries' answers as the service reads them into its own page. The first line names
// the search ("pexels video 2 24": library, kind, page, page size); the rest is the library's
// JSON answer. The page must be one the site can send: items an array, written without a throw.
#include <sstream>

#include "core/json_reader.hpp"
#include "stock/stock.hpp"

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [search, body] = fuzz::cut(fuzz::text(data, size), "\n");
    std::istringstream words{std::string(search)};
    std::string provider, kind;
    int page = 1, per_page = 24;
    words >> provider >> kind >> page >> per_page;
    if (page < 1 || page > 1000 || per_page < 1 || per_page > 80) return 0;
    auto answer = service::read_json(body);
    auto read = service::read_library_answer(provider, kind, page, per_page, answer);
    if (!read) return 0;
    if (!(*read)["items"].is_array()) std::abort();
    // As the route sends it.
    (void)read->dump();
    return 0;
}
