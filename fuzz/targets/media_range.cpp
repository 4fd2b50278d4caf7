// The Range header's value against a file size: a range always lies inside the file. The first
// eight bytes are the size.
#include <cstring>

#include "fuzz_support.hpp"
#include "media/request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t file_size = 0;
    std::memcpy(&file_size, data, 8);
    if (data[0] & 1) file_size %= 4096;  // small files as often as huge ones
    auto range = mirvane_lib::parse_byte_range(fuzz::text(data + 8, size - 8), file_size);
    using Kind = mirvane_lib::ByteRange::Kind;
    if (range.kind == Kind::range && (range.first > range.last || range.last >= file_size)) std::abort();
    if (range.kind != Kind::range && (range.first != 0 || range.last != 0)) std::abort();
    return 0;
}
