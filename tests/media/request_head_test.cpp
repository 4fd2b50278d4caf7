// The media server's request head read as it arrives: the same head however the bytes are cut into
// reads, and work in proportion to the bytes.
#include <gtest/gtest.h>

#include <string>

#include "media/request_head.hpp"

namespace {

using namespace mirvane_lib::media;
using State = RequestHeadReader::State;

struct Outcome {
    State state;
    RequestHead head;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Feeds `bytes` in reads of `step` bytes, then the end of input when the head is not yet done.
Outcome read(std::string_view bytes, std::size_t step, bool end = true) {
    RequestHeadReader reader;
    for (std::size_t at = 0; at < bytes.size() && reader.state() == State::more; at += step)
        reader.add(bytes.substr(at, step));
    if (end) reader.end();
    return {reader.state(), reader.state() == State::done ? reader.head() : RequestHead{}};
}

TEST(RequestHead, TheSameHeadHoweverTheReadsCutIt) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ended;  // the peer stopped sending after the bytes
        Outcome outcome;
    };
    const Case cases[] = {
        {"a plain request", "GET /t/p HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\nrest", false,
         {State::done, {"GET", "/t/p", "bytes=0-9"}}},
        {"bare line feeds", "HEAD /t/p HTTP/1.1\nrange:  bytes=5- \n\n", false, {State::done, {"HEAD", "/t/p", "bytes=5-"}}},
        {"the last Range counts", "GET / HTTP/1.1\r\nRange: a\r\nRANGE : b\r\n\r\n", false,
         {State::done, {"GET", "/", "b"}}},
        {"names that only look like Range", "GET / HTTP/1.1\r\nRanges: a\r\nX-Range: b\r\nRange\r\n\r\n", false,
         {State::done, {"GET", "/", std::nullopt}}},
        {"unfinished without the end", "GET / HTTP/1.1\r\nRange: bytes=1-2\r\n", false, {State::more, {}}},
        {"the end finishes it", "GET / HTTP/1.1\r\nRange: bytes=1-2", true, {State::done, {"GET", "/", "bytes=1-2"}}},
        {"nothing at all", "", true, {State::done, {}}},
        {"a blank first line is the request line", "\r\n\r\n", false, {State::done, {}}},
        {"one word", "GET\r\n\r\n", false, {State::done, {"GET", "", std::nullopt}}},
        {"Unicode white space splits words", "GET\xC2\xA0/x HTTP/1.1\r\n\r\n", false, {State::done, {"GET", "/x", std::nullopt}}},
        {"a line that is not UTF-8", "GET / HTTP/1.1\r\nX: \xFF\r\n", false, {State::broken, {}}},
        {"not UTF-8 in the last line at the end", "GET / HTTP/1.1\r\nX: \xC3", true, {State::broken, {}}},
        {"a character cut between lines is still bad", "GET /\xC3\n\xA9 HTTP/1.1\n\n", false, {State::broken, {}}},
    };
    for (const auto& c : cases) {
        const auto whole = read(c.bytes, c.bytes.size() + 1, c.ended);
        EXPECT_EQ(whole, c.outcome) << c.name;
        for (std::size_t step = 1; step <= c.bytes.size(); ++step)
            EXPECT_EQ(read(c.bytes, step, c.ended), whole) << c.name << ", reads of " << step;
    }
}

TEST(RequestHead, AHeadOfShortLinesSentAByteAtATimeCostsWorkInProportionToItsBytes) {
    // Found by the fuzzer: reading the whole head again after every read made this quadratic.
    std::string head = "GET /t/p HTTP/1.1\r\n";
    while (head.size() < 16384) head += "a\r\n";
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, head.size()}) {
        RequestHeadReader reader;
        for (std::size_t at = 0; at < head.size(); at += step) reader.add(std::string_view(head).substr(at, step));
        EXPECT_EQ(reader.state(), State::more);
        EXPECT_EQ(reader.end(), State::done);
        EXPECT_EQ(reader.received(), head.size());
        EXPECT_LE(reader.work(), 5 * head.size()) << "reads of " << step;
    }
    // One long line cut into single bytes is kept and read once.
    std::string line = "GET /" + std::string(16000, 'x');
    RequestHeadReader reader;
    for (char c : line) reader.add(std::string_view(&c, 1));
    EXPECT_EQ(reader.end(), State::done);
    EXPECT_EQ(reader.head().target.size(), 16001u);
    EXPECT_LE(reader.work(), 5 * line.size());
}

}  // namespace
