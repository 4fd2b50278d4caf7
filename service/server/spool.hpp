// An upload's body between its arrival and its handler: in memory while small, then in an unnamed
// file beside the drive's.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "server/web.hpp"

namespace web {

// An upload's body between its arrival and its handler: in memory while small, then in an unnamed
// file (nothing is left behind if the server dies), closed with the request.
class Spool {
public:
    explicit Spool(std::string dir) : dir_(std::move(dir)) {}
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    std::size_t size = 0;

    // False when the file could not be made or written.
    bool append(const char* data, std::size_t length);
    // Hands everything received to `receive`, piece by piece.
    bool play(const ContentReceiver& receive) const;

private:
    static constexpr std::size_t kMemoryBody = 64 * 1024;
    static constexpr std::size_t kPlayPiece = 64 * 1024;

    bool write_all(const char* data, std::size_t length);

    std::string dir_;
    std::string memory_;
    int fd_ = -1;
};

}  // namespace web
