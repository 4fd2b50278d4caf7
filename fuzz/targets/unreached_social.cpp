// The social code's real transport is its default, so the target links it, though it always sends
// through a transport of its own: the network checks that only the real transport calls end the
// process if ever reached.
#include <cstdlib>

#include "net/net.hpp"

namespace mirvane_lib {

bool public_socket_address(const struct sockaddr*) { std::abort(); }
void with_user_agent(void*) { std::abort(); }
std::optional<std::uint16_t> net_test_loopback_port(const std::string&) { std::abort(); }

}  // namespace mirvane_lib
