// The .cube reader: whether a text reads as a look-up table.
#include "fuzz_support.hpp"
#include "media/lut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)mirvane_lib::media::is_cube_text(fuzz::text(data, size));
    return 0;
}
