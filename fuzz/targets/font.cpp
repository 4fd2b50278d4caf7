// The font check: the format by the first bytes and the face read with FreeType.
#include "fonts/face.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib::fonts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = fuzz::text(data, size);
    (void)sniff_font_format(bytes);
    (void)read_face(bytes);
    (void)family_from_file_name(bytes);
    return 0;
}
