// The media server's request head, read as it arrives (each read hands over only its new bytes,
// and every byte is looked at a bounded number of times however the head is cut into reads), and
// the byte range its Range header asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvane_lib {

// The one byte range of a Range header's value ("bytes=first-last", "bytes=first-" or
// "bytes=-suffix"; only the first of several ranges counts) for a file of `size` bytes.
struct ByteRange {
    enum class Kind { whole, unsatisfiable, range } kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
ByteRange parse_byte_range(std::optional<std::string_view> value, std::uint64_t size);

}  // namespace mirvane_lib

namespace mirvane_lib::media {

// What the server needs of a request head: the first line's first two words and the last Range
// header's value.
struct RequestHead {
    std::string method;
    std::string target;
    std::optional<std::string> range;
    friend bool operator==(const RequestHead&, const RequestHead&) = default;
};

// Lines end at '\n'; a blank line ("\n" or "\r\n") after the first line ends the head, and so does
// the end of input (the last line may then lack its '\n'). A line that is not UTF-8 breaks the
// head. A complete line is read once, when its '\n' arrives; only the unfinished last line is kept.
class RequestHeadReader {
public:
    enum class State { more, done, broken };

    // Reads the bytes that just arrived. Once the answer is `done` or `broken`, later calls change
    // nothing and answer the same.
    State add(std::string_view bytes);
    // No more input: the unfinished line, if any, is the head's last.
    State end();

    State state() const { return state_; }
    // Valid once the state is `done`.
    const RequestHead& head() const { return head_; }
    // Bytes received so far, and bytes looked at so far: the second stays within a small multiple
    // of the first whatever the reads' sizes (a test holds it to that).
    std::size_t received() const { return received_; }
    std::size_t work() const { return work_; }

private:
    void take_line(std::string_view line);

    State state_ = State::more;
    RequestHead head_;
    std::string partial_;  // the unfinished line
    std::size_t lines_ = 0;
    std::size_t received_ = 0;
    std::size_t work_ = 0;
};

}  // namespace mirvane_lib::media
