// Block keys, read from the address's bytes. Asked several times for every connection a crowd
// opens, so written out by hand rather than through printf.
#include "server/address_blocks.hpp"

#include <arpa/inet.h>

#include <cstddef>

namespace web {

std::vector<std::string> address_blocks(const std::string& client) {
    std::vector<std::string> out;
    static constexpr char kHex[] = "0123456789abcdef";
    if (client.size() > 3 && client.ends_with("/64")) {
        unsigned char bytes[16];
        char text[INET6_ADDRSTRLEN];
        std::size_t length = client.size() - 3;
        if (length >= sizeof text) return out;
        client.copy(text, length);
        text[length] = '\0';
        if (::inet_pton(AF_INET6, text, bytes) != 1) return out;
        // Groups of two bytes, as "%02x%02x:", for the first `count` bytes.
        auto groups = [&](int count) {
            std::string key;
            for (int i = 0; i < count; ++i) {
                key += kHex[bytes[i] >> 4];
                key += kHex[bytes[i] & 15];
                if (i % 2 == 1 || i == count - 1) key += ':';
            }
            return key;
        };
        out.push_back(groups(7) + ":/56");
        out.push_back(groups(6) + ":/48");
        return out;
    }
    unsigned char bytes[4];
    if (::inet_pton(AF_INET, client.c_str(), bytes) == 1) {
        std::string key;
        for (int i = 0; i < 3; ++i) {
            key += std::to_string(bytes[i]);
            key += '.';
        }
        key += "0/24";
        out.push_back(std::move(key));
    }
    return out;
}

}  // namespace web
