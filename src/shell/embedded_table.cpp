/*
 * Finds an embedded file by hashing its path twice, first to pick a seed and then to pick a slot,
 * and unpacks the entry on request.
 */
#include "shell/embedded_table.hpp"

#include <brotli/decode.h>

namespace mirvane_lib::shell {

std::uint32_t path_hash(std::string_view path, std::uint32_t seed) {
    std::uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : path) {
        h ^= c;
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

const EmbeddedFile* find_file(const EmbeddedTable& table, std::string_view path) {
    if (table.count == 0 || table.buckets == 0) return nullptr;
    std::uint32_t seed = table.seeds[path_hash(path, 0) % table.buckets];
    const EmbeddedFile& slot = table.files[path_hash(path, seed) % table.count];
    // Unknown paths also land on some slot, so only this comparison tells a hit from a miss.
    return std::string_view(slot.path) == path ? &slot : nullptr;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.raw_size, '\0');
    std::size_t written = out.size();
    auto* dest = reinterpret_cast<std::uint8_t*>(out.data());
    // On return, written holds the bytes produced; a total short of raw_size is treated as damage
    // too.
    if (BrotliDecoderDecompress(file.size, file.data, &written, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
        written != file.raw_size)
        return std::nullopt;
    return out;
}

}  // namespace mirvane_lib::shell
