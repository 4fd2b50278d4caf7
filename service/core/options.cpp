// Reading --listen, --data, --public-url, the drive limits, the relay's hold time, the releases folder and
// the connection caps.
#include "core/options.hpp"

#include <charconv>

namespace service {

namespace {

// The defaults named here are only text. An option that is not given keeps the value Config starts
// with, so a changed default has to be changed in both places.
constexpr const char* kUsage =
    "usage: mirvane-service [--listen HOST:PORT] [--data DIR] [--public-url URL]\n"
    "                       [--max-file-bytes N] [--quota-bytes N] [--social FILE]\n"
    "                       [--relay-hold-seconds N] [--releases DIR]\n"
    "                       [--max-connections N] [--max-connections-per-address N]\n"
    "  --listen HOST:PORT   address to listen on (default 127.0.0.1:8740; port 0 picks a free one)\n"
    "  --data DIR           folder for the database, keys and drive files (default ./mirvane-service-data)\n"
    "  --public-url URL     the address clients use, which is also the issuer (default http://HOST:PORT)\n"
    "  --max-file-bytes N   largest drive file (default 2147483648)\n"
    "  --quota-bytes N      drive space per account (default 10737418240)\n"
    "  --social FILE        the social platforms' client identifiers and secrets (JSON)\n"
    "  --relay-hold-seconds N  how long a relay poll is held open (0 to 35, default 25)\n"
    "  --releases DIR       folder of the release feed: release.json, packages and their .minisig files\n"
    "  --max-connections N  connections open at once (default: what the descriptor limit leaves room for)\n"
    "  --max-connections-per-address N  connections open at once from one address (default: 256, or an\n"
    "                       eighth of --max-connections when that is smaller)\n";

std::string usage_text() { return std::string(kUsage) + kStockUsage; }

// The whole text must be one decimal number within min and max, both included. from_chars skips no
// white space and takes no plus sign, so "12x", " 12", "+12" and "" all give nothing, as does a
// number too large for 64 bits.
std::optional<std::int64_t> number(const std::string& text, std::int64_t min, std::int64_t max) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace

// Walks the arguments as pairs of name and value and stops at the first one it refuses. An option
// given twice keeps its last value, since each pair simply writes its field of the Config.
std::variant<Config, Usage> parse_options(int argc, char** argv) {
    Config config;
    auto bad = [](const std::string& why) { return Usage{"mirvane-service: " + why + "\n" + usage_text(), true}; };
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Tested before the check for a value because help takes none. It counts only where a name
        // is expected: in "--data --help" the second word is the folder's name.
        if (name == "--help" || name == "-h") return Usage{usage_text(), false};
        // The last argument has no value after it. This list only chooses the message, so an
        // option added to the chain below belongs here too, or it is called unknown when it comes
        // last.
        if (i + 1 >= argc) return bad(name == "--listen" || name == "--data" || name == "--public-url" ||
                                              name == "--max-file-bytes" || name == "--quota-bytes" || name == "--social" ||
                                                      name == "--relay-hold-seconds" || name == "--releases" || name == "--loopback-host" ||
                                                      name == "--max-connections" || name == "--max-connections-per-address" ||
                                                      is_stock_option(name)
                                          ? name + " needs a value"
                                          : "unknown option " + name);
        // Steps onto the value, so the loop's own ++i then lands on the next name.
        std::string value = argv[++i];
        if (name == "--listen") {
            // The last colon divides host from port, because an IPv6 host holds colons itself:
            // "[::1]:8740" gives "[::1]" and "8740".
            auto colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0) return bad("--listen wants HOST:PORT");
            auto port = number(value.substr(colon + 1), 0, 65535);
            if (!port) return bad("--listen has a bad port");
            config.host = value.substr(0, colon);
            // The brackets only set an IPv6 address apart from its port, so "[::1]" is stored as
            // "::1".
            if (config.host.size() > 2 && config.host.front() == '[' && config.host.back() == ']')
                config.host = config.host.substr(1, config.host.size() - 2);
            config.port = static_cast<int>(*port);
        } else if (name == "--data") {
            if (value.empty()) return bad("--data wants a folder");
            config.data_dir = value;
        } else if (name == "--public-url") {
            bool scheme = value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0;
            if (!scheme || value.find_first_of("?# ") != std::string::npos)
                return bad("--public-url wants an http or https address without query");
            config.public_url = value;
        } else if (name == "--max-file-bytes") {
            // Half of INT64_MAX as the upper bound means two such sizes can be added in 64 bits
            // without overflow.
            auto n = number(value, 1, INT64_MAX / 2);
            if (!n) return bad("--max-file-bytes wants a positive number");
            config.max_file = *n;
        } else if (name == "--quota-bytes") {
            auto n = number(value, 1, INT64_MAX / 2);
            if (!n) return bad("--quota-bytes wants a positive number");
            config.quota = *n;
        } else if (name == "--social") {
            if (value.empty()) return bad("--social wants a file");
            config.social_settings = value;
        } else if (name == "--relay-hold-seconds") {
            // Zero is a valid hold time here, unlike the sizes and connection caps, which start at
            // 1.
            auto n = number(value, 0, 35);
            if (!n) return bad("--relay-hold-seconds wants a number from 0 to 35");
            config.relay_hold = *n;
        } else if (name == "--releases") {
            if (value.empty()) return bad("--releases wants a folder");
            config.releases_dir = value;
        } else if (name == "--max-connections" || name == "--max-connections-per-address") {
            // Both caps share one range, and the name then picks the field to write. They are not
            // compared with each other.
            auto n = number(value, 1, 10000000);
            if (!n) return bad(name + " wants a number from 1 to 10000000");
            (name == "--max-connections" ? config.max_connections : config.max_connections_per_address) = *n;
#ifdef MIRVANE_TEST_SEAMS
        } else if (name == "--loopback-host") {
            auto eq = value.find('=');
            // Without '=' the port stays empty and the test below refuses the value.
            // "a.example=9000" maps a.example to port 9000; port 0 is refused.
            auto port = eq == std::string::npos ? std::nullopt : number(value.substr(eq + 1), 1, 65535);
            if (!port || eq == 0) return bad("--loopback-host wants HOST=PORT");
            config.loopback_hosts[value.substr(0, eq)] = static_cast<int>(*port);
        } else if (name == "--test-body-late-as-read-ends") {
            // Every option but help consumes a value, so even a plain switch needs the word "on".
            if (value != "on") return bad("--test-body-late-as-read-ends wants on");
            config.body_late_as_read_ends = true;
        } else if (name == "--test-note-holds") {
            if (value != "on") return bad("--test-note-holds wants on");
            config.note_holds = true;
#endif
        } else if (auto refused = read_stock_option(config.stock, name, value)) {
            // An answer with empty text means the option was recognised and its value accepted;
            // other text is the reason for refusal. No answer at all leads to the unknown option
            // below.
            if (!refused->empty()) return bad(*refused);
        } else {
            return bad("unknown option " + name);
        }
    }
    return config;
}

}  // namespace service
