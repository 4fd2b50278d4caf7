// The drive's answers: the head's lines as curl hands them over (the first line is the status),
// the etag the page may see, and the body read as the JSON requests and the refusals read it. The
// head ends at the first empty line; the rest is the body.
#include "drive/exchange.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib::drive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::text(data, size);
    DriveAnswer answer;
    bool ended = false;
    while (!input.empty() && !ended) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
        input.remove_prefix(line.size());
        ended = read_head_line(answer, line) == HeadLine::end;
    }
    answer.status = 200;
    if (std::string_view head = fuzz::text(data, size); head.size() >= 12 && head.rfind("HTTP/", 0) == 0) {
        auto space = head.find(' ');
        if (space != std::string_view::npos && space + 4 <= head.size()) {
            long status = 0;
            for (char c : head.substr(space + 1, 3)) status = status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
            answer.status = status;
        }
    }
    answer.body = std::string(input);
    if (auto etag = readable_etag(answer.etag))
        for (unsigned char c : *etag)
            if (c != '\t' && (c < 0x20 || c > 0x7E)) std::abort();
    (void)if_match_value(answer.etag.value_or(""));
    ApiReply reply{.status = static_cast<std::uint16_t>(answer.status), .body = json_or_null(answer.body)};
    (void)api_reply_to_json(reply).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    (void)refused_answer_error(answer, true);
    (void)refused_answer_error(answer, false);
    return 0;
}
