// The updater's release feed and the version texts it compares. The feed is read twice: as it
// came, and with its package's signature replaced by a good one (from a key made here) over the
// signature text it named, used as the trusted comment, so that the signed version's reading is
// reached too. Whatever the feed says, only a newer signed version may come back as an update.
#include <sodium.h>

#include "core/json_reader.hpp"
#include "fuzz_support.hpp"
#include "shell/minisign.hpp"
#include "shell/updater.hpp"

namespace {

using namespace mirvane_lib::shell;

std::string b64(const std::uint8_t* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}
std::string b64(std::string_view text) { return b64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

struct Key {
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
    std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";

    Key() {
        if (sodium_init() < 0) std::abort();
        std::uint8_t seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(pk, sk, seed);
    }
    std::string public_key() const {
        std::string line = "Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
        return b64("untrusted comment: minisign public key\n" + b64(line) + "\n");
    }
    // A signature file over no bytes in particular, whose trusted comment is `comment`.
    std::string signature(const std::string& comment) const {
        std::uint8_t sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const std::uint8_t*>("package"), 7, sk);
        std::string global_msg(reinterpret_cast<const char*>(sig), sizeof sig);
        global_msg += comment;
        std::uint8_t global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const std::uint8_t*>(global_msg.data()),
                             global_msg.size(), sk);
        std::string line = "ED" + id + std::string(reinterpret_cast<const char*>(sig), sizeof sig);
        return b64("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + comment + "\n" +
                   b64(global, sizeof global) + "\n");
    }
};

void check(const UpdaterConfig& config, const nlohmann::json& feed) {
    auto read = read_feed(config, feed);
    if (!read.ok() || !read->has_value()) return;
    const Update& update = **read;
    // An update is only ever a newer version than the running one, and the address stays on the
    // feed's server.
    if (!version_newer(update.version, config.current_version)) std::abort();
    if (update.url.rfind("https://releases.mirvane.test/", 0) != 0) std::abort();
    (void)to_json(update).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Key key;
    static const UpdaterConfig config{.feed_url = "https://releases.mirvane.test/latest.json",
                                      .public_key = key.public_key(),
                                      .current_version = "1.4.2",
                                      .platform = "linux-x86_64",
                                      .cache_dir = fuzz::scratch_folder(),
                                      .executable = fuzz::scratch_folder() + "/mirvane"};
    auto input = fuzz::text(data, size);
    auto feed = mirvane_lib::read_json(input);
    if (feed.is_discarded()) {
        // Not a feed: a version text against the running one, both ways.
        auto line = fuzz::cut(input, "\n").first;
        auto parsed = parse_version(line);
        if (parsed && version_newer(line, config.current_version) && version_newer(config.current_version, line))
            std::abort();
        (void)minisign_trusted_comment(config.public_key, input);
        return 0;
    }
    check(config, feed);
    if (!feed.is_object()) return 0;
    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object()) return 0;
    auto entry = platforms->find(config.platform);
    if (entry == platforms->end() || !entry->is_object()) return 0;
    auto signature = entry->find("signature");
    if (signature == entry->end() || !signature->is_string()) return 0;
    *signature = key.signature(signature->get<std::string>());
    check(config, feed);
    return 0;
}
