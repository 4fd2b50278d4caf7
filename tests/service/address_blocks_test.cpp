// The blocks a client address is counted with: an IPv4 address's /24, an IPv6 /64's /56 and /48,
// and none for anything else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/address_blocks.hpp"

namespace {

TEST(AddressBlocks, OfEachKindOfClientKey) {
    struct Case {
        std::string client;
        std::vector<std::string> blocks;
    };
    std::vector<Case> cases = {
        {"192.0.2.77", {"192.0.2.0/24"}},
        {"2001:db8:12:3400::/64", {"2001:0db8:0012:34::/56", "2001:0db8:0012::/48"}},
        {"::/64", {"0000:0000:0000:00::/56", "0000:0000:0000::/48"}},
        {"not an address", {}},
        {"2001:db8::1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(web::address_blocks(c.client), c.blocks) << c.client;
}

}  // namespace
