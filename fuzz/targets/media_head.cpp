// The media server's request head: the same answer however the bytes are cut into reads, and work
// in proportion to the bytes. The first byte chooses the size of the reads.
#include "fuzz_support.hpp"
#include "media/request_head.hpp"

using mirvane_lib::media::RequestHeadReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = data[0] % 16 + 1;
    std::string_view bytes = fuzz::text(data + 1, size - 1).substr(0, 16384);

    RequestHeadReader whole;
    whole.add(bytes);
    whole.end();
    RequestHeadReader pieces;
    for (std::size_t at = 0; at < bytes.size(); at += step) pieces.add(bytes.substr(at, step));
    pieces.end();

    if (whole.state() != pieces.state()) std::abort();
    if (whole.state() == RequestHeadReader::State::done && !(whole.head() == pieces.head())) std::abort();
    if (pieces.work() > 5 * pieces.received() + 5) std::abort();
    return 0;
}
