// The authorised exchange with the drive: the session's access token as a bearer header, one more
// attempt with a renewed token after a 401, bodies streamed both ways, and the readings of
// refused answers and broken transfers. Everything here blocks; commands run it on the network
// pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class JobGuard;
}
namespace mirvane_lib::auth {
struct SignInState;
}

namespace mirvane_lib::drive {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request body read as the client asks for it. `open` runs before every attempt, so a second
// attempt sends the body again from its first byte; `read` fills at most `n` bytes and answers how
// many, 0 at the end.
struct BodyStream {
    std::uint64_t size = 0;
    std::function<Result<void>()> open;
    std::function<Result<std::size_t>(char* buffer, std::size_t n)> read;
};

// The answer of one attempt.
struct DriveAnswer {
    long status = 0;
    std::optional<std::string> etag;      // the first etag header as received, trimmed
    std::optional<std::uint64_t> length;  // the declared body length
    std::string body;                     // collected, unless a sink took the body
};

// Takes the body of a successful (2xx) answer as it arrives instead of collecting it.
struct BodySink {
    // Runs once the answer's head is in, before any body byte.
    std::function<Result<void>(const DriveAnswer& head)> begin;
    std::function<Result<void>(std::string_view chunk)> chunk;
};

struct DriveRequest {
    std::string method;  // GET, PUT, DELETE
    std::string path;    // appended to the service's base address; begins with "/"
    Headers headers;
    std::optional<std::string> text;  // a body held in memory
    BodyStream* stream = nullptr;     // or a streamed one
    BodySink* sink = nullptr;
    long timeout_seconds = 0;  // for the whole exchange, answer body included; 0 is none
    // A job whose cancel stops the transfer; it then fails with `cancelled`.
    const JobGuard* cancel = nullptr;
};

// Runs the request with the access token, once more after a first 401. Only a failure to get a
// token, a transport failure or a local failure is an error here; every answer is returned.
Result<DriveAnswer> authorised_exchange(auth::SignInState& state, const DriveRequest& request);

// One line of an answer's head as curl hands it over (line end included): a status line starts a
// new head, an empty line ends it, and the first etag field is kept in `answer`.
enum class HeadLine : std::uint8_t { status, field, end };
HeadLine read_head_line(DriveAnswer& answer, std::string_view line);

// Whether a header value can be sent: no control character but tab.
bool header_value_allowed(std::string_view value);

// The if-match header's value for the version tag the page names. An empty (or blank) tag goes
// out as the empty entity-tag `""` rather than as an empty value: HTTP servers (the account
// service's library among them) drop a header whose value is empty once trimmed, which would turn
// a write that must match a version into one that overwrites whatever is there. `""` is a tag no
// stored version carries, so the write is refused as a conflict, as a condition naming an empty
// tag asks.
std::string if_match_value(std::string_view tag);

// The etag as answered to the page: visible ASCII, spaces and tabs only, else none.
std::optional<std::string> readable_etag(const std::optional<std::string>& raw);

// {"status", "body"}: the answer of a JSON request.
struct ApiReply {
    std::uint16_t status = 0;
    nlohmann::ordered_json body;  // null when the body is empty or not JSON
};
nlohmann::ordered_json api_reply_to_json(const ApiReply& reply);

// The body parsed as JSON, member order kept; null when it is not JSON.
nlohmann::ordered_json json_or_null(std::string_view body);

// A JSON request: accept "application/json", 30 s for the whole exchange. A status outside 2xx
// and `accepted` becomes the status table's error.
Result<ApiReply> api_request_json(auth::SignInState& state, const std::string& method, const std::string& path,
                                  const std::vector<std::uint16_t>& accepted = {});

// The refused answer's error; `read_body` false inserts the status number for `server`.
AppError refused_answer_error(const DriveAnswer& answer, bool read_body);

}  // namespace mirvane_lib::drive
