// Reading a test's own connection to the end.
#pragma once

#include <sys/socket.h>

#include <string>

namespace test_support {

// What arrives on the connection `fd` until the peer closes it, or a read fails or times out (the
// socket's own receive timeout): what came before that is kept.
inline std::string read_until_closed(int fd) {
    std::string answer;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    return answer;
}

}  // namespace test_support
