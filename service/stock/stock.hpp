// The web site's stock search under /api/stock: the provider list and one search path per provider,
// answered from free media libraries (each with its key from the service's own settings), from the
// site's own small music library (synthesised by the service) or from a local fixture catalogue,
// with answers cached and searches counted per client address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/web.hpp"

namespace service {

struct Service;

struct StockConfig {
    // Provider id -> API key, read from the file named by --stock-keys (never from the command
    // line, where every user of the machine could read it).
    std::map<std::string, std::string> keys;
    // The folder of the fixture catalogue (catalogue.json and its files); empty: no fixture.
    std::string fixture_dir;
    std::int64_t searches_per_minute = 60;  // per client address
    std::int64_t cache_seconds = 600;
    // Test builds only: provider id -> API base address, so a provider can be pointed at a
    // stand-in server.
    std::map<std::string, std::string> bases;
    // Test builds only: the address the site's own music files are named under in place of the
    // public one, so that a program that fetches only https addresses reaches this server through
    // a host name its test build sends to the loopback address.
    std::string own_files_base;
};

// Reads one stock option of the command line. Nothing when `name` is not a stock option; an empty
// text when it was read; otherwise why the value was refused.
std::optional<std::string> read_stock_option(StockConfig& config, const std::string& name, const std::string& value);
bool is_stock_option(const std::string& name);
extern const char* const kStockUsage;

// A library's JSON answer to a search (`provider` and `kind` as in the search's address), read by
// the same readers the searches use: {"total", "hasMore", "items"}, or nothing when the answer is
// unusable. Lets the readers be tried on answers no library has sent.
std::optional<nlohmann::json> read_library_answer(const std::string& provider, const std::string& kind, int page,
                                                  int per_page, const nlohmann::json& answer);

class StockService;

// The routes and their shared state (the answer cache and the search counts) for the life of the
// server.
std::shared_ptr<StockService> make_stock_service(const StockConfig& config);
void add_stock_routes(web::Server& server, Service& svc, StockService& stock);

}  // namespace service
