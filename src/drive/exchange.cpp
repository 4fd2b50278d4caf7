// One libcurl easy handle per attempt. Bodies move through callbacks in pieces, so neither an
// upload nor a download is ever held whole in memory; only answers meant to be read as text or
// JSON are collected.
#include "drive/exchange.hpp"

#include <algorithm>
#include <charconv>

#include <curl/curl.h>

#include "auth/session.hpp"
#include "core/jobs.hpp"
#include "core/json_reader.hpp"
#include "net/net.hpp"

namespace mirvane_lib::drive {

namespace {

// Pieces the upload reads from its file and the download is handed, as the transfers promise.
constexpr long kChunkBytes = 262144;
// Answers collected in memory are documents and refusals; anything longer is not one of those.
constexpr std::size_t kCollectLimit = 256u * 1024 * 1024;
constexpr long kConnectSeconds = 10;
constexpr long kJsonSeconds = 30;

// What one attempt shares with curl's callbacks.
struct Attempt {
    const DriveRequest* request = nullptr;
    CURL* easy = nullptr;
    DriveAnswer answer;
    bool head_done = false;
    bool streaming = false;  // the body goes to the request's sink
    std::uint64_t sent = 0;
    std::optional<AppError> stop;  // a local failure found inside a callback
    bool cancelled = false;
    bool too_long = false;
};

bool cancel_asked(Attempt* a) {
    if (a->request->cancel != nullptr && a->request->cancel->cancelled()) {
        a->cancelled = true;
        return true;
    }
    return false;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool name_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// The head is complete: the final answer's status is known. False stops the transfer.
bool on_head(Attempt* a) {
    long status = 0;
    curl_easy_getinfo(a->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;  // an interim answer; the real head follows
    a->head_done = true;
    a->answer.status = status;
    curl_off_t length = -1;
    curl_easy_getinfo(a->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) a->answer.length = static_cast<std::uint64_t>(length);
    BodySink* sink = a->request->sink;
    if (sink == nullptr || status < 200 || status > 299) return true;
    a->streaming = true;
    if (sink->begin) {
        auto begun = sink->begin(a->answer);
        if (!begun.ok()) {
            a->stop = std::move(begun).error();
            return false;
        }
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    std::size_t n = size * count;
    if (read_head_line(a->answer, std::string_view(data, n)) == HeadLine::end) return on_head(a) ? n : 0;
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    std::size_t n = size * count;
    if (!a->head_done && !on_head(a)) return 0;
    if (cancel_asked(a)) return 0;
    if (a->streaming) {
        auto taken = a->request->sink->chunk(std::string_view(data, n));
        if (!taken.ok()) {
            a->stop = std::move(taken).error();
            return 0;
        }
        return n;
    }
    if (a->answer.body.size() + n > kCollectLimit) {
        a->too_long = true;
        return 0;
    }
    a->answer.body.append(data, n);
    return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    if (cancel_asked(a)) return CURL_READFUNC_ABORT;
    BodyStream* stream = a->request->stream;
    // Never more than the length announced in content-length, even when the file grew meanwhile.
    std::uint64_t left = stream->size - a->sent;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
    if (want == 0) return 0;
    auto got = stream->read(buffer, want);
    if (!got.ok()) {
        a->stop = std::move(got).error();
        return CURL_READFUNC_ABORT;
    }
    if (*got == 0) {
        // The file shrank after its size was read: the promised length can no longer be sent.
        a->stop = unexpected_eof_error();
        return CURL_READFUNC_ABORT;
    }
    a->sent += *got;
    return *got;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return cancel_asked(static_cast<Attempt*>(user)) ? 1 : 0;
}

struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (h != nullptr) curl_easy_cleanup(h);
    }
};

bool refused_early(CURLcode rc) { return rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING; }

// One attempt with one token.
Result<DriveAnswer> attempt(const auth::SignInState& state, const DriveRequest& request, const std::string& token) {
    Easy easy;
    if (easy.h == nullptr) return AppError::server("bad answer");
    if (request.stream != nullptr && request.stream->open) TRY(request.stream->open());
    Attempt a{.request = &request, .easy = easy.h};

    std::string authorization = "authorization: Bearer " + token;
    easy.headers = curl_slist_append(easy.headers, authorization.c_str());
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // curl reads "name:" with nothing after it as "drop this header"; "name;" sends it empty.
        if (value.empty()) line = name + ";";
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    std::string url = state.base + request.path;
    with_user_agent(easy.h);
    curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, state.allow_http ? "https,http" : "https");
    // A proxy from the environment would see the bearer token.
    without_proxy(easy.h);
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    if (request.timeout_seconds > 0) curl_easy_setopt(easy.h, CURLOPT_TIMEOUT, request.timeout_seconds);
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.h, CURLOPT_BUFFERSIZE, kChunkBytes);
    curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(easy.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFODATA, &a);
    curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, easy.headers);
    if (request.stream != nullptr) {
        curl_easy_setopt(easy.h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy.h, CURLOPT_UPLOAD_BUFFERSIZE, kChunkBytes);
        curl_easy_setopt(easy.h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.stream->size));
        curl_easy_setopt(easy.h, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(easy.h, CURLOPT_READDATA, &a);
        if (request.method != "PUT") curl_easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.text) {
        curl_easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, request.text->c_str());
        curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.text->size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(easy.h);
    if (rc == CURLE_OK) return std::move(a.answer);
    if (a.cancelled) return AppError::cancelled();
    if (a.stop) return std::move(*a.stop);
    if (a.too_long) return AppError::server("bad answer");
    // A service may refuse an upload and close the connection before the whole body went out;
    // its answer is still the answer.
    if (refused_early(rc) && a.head_done && a.answer.status >= 300) return std::move(a.answer);
    return auth::map_request_error(auth::TransportError{static_cast<int>(rc)});
}

}  // namespace

bool header_value_allowed(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

std::string if_match_value(std::string_view tag) {
    if (tag.find_first_not_of(" \t") == std::string_view::npos) return "\"\"";
    return std::string(tag);
}

HeadLine read_head_line(DriveAnswer& answer, std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
        // A new head (after an interim 100) starts afresh.
        answer.etag.reset();
        answer.length.reset();
        return HeadLine::status;
    }
    if (trim(line).empty()) return HeadLine::end;
    if (!answer.etag && name_is(line, "etag")) answer.etag = std::string(trim(line.substr(5)));
    return HeadLine::field;
}

std::optional<std::string> readable_etag(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    for (unsigned char c : *raw)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return raw;
}

Result<DriveAnswer> authorised_exchange(auth::SignInState& state, const DriveRequest& request) {
    // A value that cannot go into a header makes the request impossible to build; nothing is sent.
    for (const auto& [name, value] : request.headers)
        if (!header_value_allowed(name) || !header_value_allowed(value)) return AppError::server("bad answer");
    for (int round = 0; round < 2; ++round) {
        std::string token = TRY(auth::refresh_access_token(state));
        if (!header_value_allowed(token)) return AppError::server("bad answer");
        DriveAnswer answer = TRY(attempt(state, request, token));
        if (answer.status == 401 && round == 0) {
            auth::forget_access_token(state);
            continue;
        }
        return answer;
    }
    return AppError::signed_out();  // not reached: the second round always returns
}

nlohmann::ordered_json api_reply_to_json(const ApiReply& reply) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = reply.status;
    out["body"] = reply.body;
    return out;
}

nlohmann::ordered_json json_or_null(std::string_view body) {
    auto value = mirvane_lib::read_ordered_json(body);
    if (value.is_discarded()) return nullptr;
    return value;
}

AppError refused_answer_error(const DriveAnswer& answer, bool read_body) {
    if (!read_body) return auth::parse_service_error(answer.status, nullptr);
    auto body = mirvane_lib::read_json(answer.body);
    if (body.is_discarded()) body = nullptr;
    return auth::parse_service_error(answer.status, body);
}

Result<ApiReply> api_request_json(auth::SignInState& state, const std::string& method, const std::string& path,
                                  const std::vector<std::uint16_t>& accepted) {
    DriveRequest request{
        .method = method, .path = path, .headers = {{"accept", "application/json"}}, .timeout_seconds = kJsonSeconds};
    DriveAnswer answer = TRY(authorised_exchange(state, request));
    bool taken = (answer.status >= 200 && answer.status <= 299) ||
                 std::find(accepted.begin(), accepted.end(), answer.status) != accepted.end();
    if (!taken) return refused_answer_error(answer, true);
    return ApiReply{.status = static_cast<std::uint16_t>(answer.status), .body = json_or_null(answer.body)};
}

}  // namespace mirvane_lib::drive
