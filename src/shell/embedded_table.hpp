// The interface's built files, compiled into the executable as Brotli-compressed bytes and found by
// exact path through a perfect hash made at build time (tools/embed-web.mjs writes the table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvane_lib::shell {

struct EmbeddedFile {
    const char* path;            // begins with "/"
    const unsigned char* data;   // Brotli-compressed
    std::size_t size;            // compressed size
    std::size_t raw_size;        // size once decompressed
};

struct EmbeddedTable {
    const EmbeddedFile* files;   // slot order: a path's slot is given by the hash below
    std::size_t count;
    const std::uint32_t* seeds;  // one displacement seed per first-level bucket
    std::size_t buckets;
};

// The table generated from the interface build, and the page runtime script injected at
// document start.
extern const EmbeddedTable kEmbeddedFiles;
extern const char kPageRuntimeScript[];

// The hash shared with the generator: FNV-1a over the path's bytes from a seeded basis, then the
// 32-bit finaliser of MurmurHash3 so that nearby seeds spread well.
std::uint32_t path_hash(std::string_view path, std::uint32_t seed);

// The entry whose path is exactly `path`, or null. One bucket hash, one slot hash, one comparison.
const EmbeddedFile* find_file(const EmbeddedTable& table, std::string_view path);

// The entry's bytes decompressed, or nullopt when they are damaged.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace mirvane_lib::shell
