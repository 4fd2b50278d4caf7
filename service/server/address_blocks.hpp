// The larger blocks a client address is counted with, beside its own count, wherever the server
// weighs who asked least lately (the fair queue that the lobby and the worker pools wait in).
//
// An address is counted with every address of its IPv4 /24 or, for an IPv6 /64, of its /56 and
// its /48. One machine can hold a whole /48 (65,536 /64s) and a small network many IPv4 addresses:
// counted alone, each would look like a newcomer that asked once, and a crowd spread over them
// would take every turn before a real client's. Counted by block, the crowd's addresses are as
// heavy as the block's crowd, while a client from a block that asks seldom still counts as little
// as it asks.
#pragma once

#include <string>
#include <vector>

namespace web {

// The larger blocks an address is counted with: for an IPv4 address its /24, for an IPv6 /64 its
// /56 and /48. Anything else (a name a test gives) belongs to no block.
std::vector<std::string> address_blocks(const std::string& client);

}  // namespace web
