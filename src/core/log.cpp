#include "core/log.hpp"

#include <string>

#include <unistd.h>

namespace mirvane_lib {

void log_line(std::string_view text) {
    // One write call per line, so lines from several threads never interleave.
    std::string line = "Mirvane: ";
    line += text;
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace mirvane_lib
