// The loopback-host list of a test build's option: what it sends to 127.0.0.1 and which lists
// stop the program.
#include <gtest/gtest.h>

#include "net/loopback_hosts.hpp"

namespace {

using mirvane_lib::parse_loopback_hosts;
using Hosts = std::map<std::string, std::uint16_t>;

TEST(LoopbackHosts, ReadsWellFormedListsWithEitherSeparator) {
    struct Case {
        std::string list;
        Hosts hosts;
    } cases[] = {
        {"", {}},
        {"api.fontsource.org=8742;cdn.jsdelivr.net=8742", {{"api.fontsource.org", 8742}, {"cdn.jsdelivr.net", 8742}}},
        {"api.fontsource.org=8742,cdn.jsdelivr.net=9000", {{"api.fontsource.org", 8742}, {"cdn.jsdelivr.net", 9000}}},
        {";files.test=1;;", {{"files.test", 1}}},
        {"a-b.test=65535", {{"a-b.test", 65535}}},
        {"same.test=80;same.test=80", {{"same.test", 80}}},
    };
    for (const auto& c : cases) {
        auto hosts = parse_loopback_hosts(c.list);
        ASSERT_TRUE(hosts.has_value()) << c.list;
        EXPECT_EQ(*hosts, c.hosts) << c.list;
    }
}

TEST(LoopbackHosts, RefusesTheWholeListForOneMalformedEntry) {
    const char* lists[] = {
        "api.fontsource.org",             // no port
        "api.fontsource.org=",            // empty port
        "=8742",                          // no host
        "api.fontsource.org=0",           // port zero
        "api.fontsource.org=65536",       // beyond the port range
        "api.fontsource.org=87a",         // not a number
        "api.fontsource.org=-1",
        "api.fontsource.org= 8742",
        "Api.Fontsource.org=8742",        // names are compared as written, in lower case
        "api.fontsource.org:8742",
        "evil.test/path=8742",
        ".test=8742",
        "ok.test=8742;bad",
        "same.test=80;same.test=81",      // one host, two ports
    };
    for (const char* list : lists) EXPECT_FALSE(parse_loopback_hosts(list).has_value()) << list;
}

}  // namespace
