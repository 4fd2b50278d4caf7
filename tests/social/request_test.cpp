// The one request routine and the readings around it: status classes, backoff, server waits,
// the retry table (with waits recorded instead of slept), and the sentences of refusals.
#include <cmath>

#include "social/config.hpp"
#include "social/request.hpp"
#include "social_world.hpp"

namespace social_test {
namespace {

TEST(SocialStatus, EveryStatusHasItsClass) {
    // The classes don't follow the hundreds: 308 counts as success while 301 fails, and 501 fails
    // at once although 500, 502, 503 and 504 are worth repeating.
    const std::vector<std::pair<long, StatusClass>> cases = {
        {200, StatusClass::ok},     {299, StatusClass::ok},     {308, StatusClass::ok},
        {401, StatusClass::refresh}, {408, StatusClass::retry}, {500, StatusClass::retry},
        {502, StatusClass::retry},  {503, StatusClass::retry},  {504, StatusClass::retry},
        {429, StatusClass::rate_limited}, {501, StatusClass::fail}, {404, StatusClass::fail},
        {301, StatusClass::fail},   {403, StatusClass::fail},
    };
    for (auto [status, expected] : cases) EXPECT_EQ(classify_status(status), expected) << status;
}

TEST(SocialBackoff, DoublesFromTheBaseUpToTheCapWithJitterBetweenHalfAndAll) {
    RetryPolicy policy;
    auto seconds = [&](int n, double jitter) {
        return std::chrono::duration<double>(backoff_delay(policy, n, jitter)).count();
    };
    // The delay is 0.8 s doubled n times, capped at 60, then scaled by half plus half the jitter.
    // For n = 4 that is 0.8 × 16 = 12.8, and jitter 0 halves the first delay to 0.4.
    EXPECT_DOUBLE_EQ(seconds(0, 1.0), 0.8);
    EXPECT_DOUBLE_EQ(seconds(4, 1.0), 12.8);
    EXPECT_DOUBLE_EQ(seconds(0, 0.0), 0.4);
    // 0.8 × 128 would be 102.4, so the cap applies from n = 7 on. The call with n = 1000 checks
    // that a huge count still ends at the cap and doesn't overflow.
    EXPECT_DOUBLE_EQ(seconds(7, 1.0), 60.0);
    EXPECT_DOUBLE_EQ(seconds(1000, 1.0), 60.0);
    EXPECT_DOUBLE_EQ(seconds(2, 7.0), 3.2);   // jitter clamped
    EXPECT_DOUBLE_EQ(seconds(2, -3.0), 1.6);
}

TEST(SocialRetryAfter, ReadsSecondsDatesAndResetTimes) {
    const std::int64_t now = days_from_civil(2015, 10, 21) * 86400 + 7 * 3600;  // 07:00:00 GMT
    struct Case {
        std::optional<std::string> retry_after, reset;
        std::optional<std::int64_t> wait;
    };
    // A readable retry-after wins; otherwise the reset time is used, as with the date ending in
    // UTC, which isn't the HTTP form. Times already past give 0, which differs from no value: 0
    // means the server named a moment, none means it gave no usable hint. Month names must match
    // in case, so "oct" is unreadable.
    const std::vector<Case> cases = {
        {"120", std::nullopt, 120},
        {" +5 ", std::nullopt, 5},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt, 28 * 60},
        {"Wed, 21 Oct 2015 06:28:00 GMT", std::nullopt, 0},
        {"Wed, 21 Oct 2015 07:28:00 UTC", std::to_string(now + 30), 30},
        {"Wed, 21 oct 2015 07:28:00 GMT", std::nullopt, std::nullopt},
        {"soon", std::nullopt, std::nullopt},
        {"+", std::to_string(now - 10), 0},
        {std::nullopt, std::to_string(now + 90), 90},
        {std::nullopt, "++5", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.retry_after, c.reset, now), c.wait) << c.retry_after.value_or("-");
}

TEST(SocialTimes, Rfc3339ReadsFractionsZonesAndOffsets) {
    const std::int64_t noon = days_from_civil(2024, 2, 29) * 86400 + 12 * 3600;
    // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00, and at -0130 it is 13:30,
    // 90 minutes later. A time without a zone is taken as UTC, and fractions of a second are
    // dropped. An offset needs its minutes, though the colon may be missing.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"2024-02-29T12:00:00.123+02:00", noon - 2 * 3600},
        {"2024-02-29T12:00:00", noon},
        {"2024-02-29T12:00:00Z", noon},
        {"2024-02-29T12:00:00.5z", noon},
        {"2024-02-29T12:00:00-0130", noon + 90 * 60},
        {"2024-02-29T12:00:00+01", std::nullopt},
        {"2024-02-29T12:00:00X", std::nullopt},
        {"2024-02-29", std::nullopt},
        {"20x4-02-29T12:00:00Z", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_rfc3339(text), expected) << text;
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // 30 years of 365 days plus 7 leap days make 10957 up to the start of 2000; January's 31 and
    // February's 29 bring it to 11017.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
}

TEST(SocialRefusals, PlatformErrorsNameThePlatformAndItsMessage) {
    using nlohmann::json;
    std::string long_text(300, 'a');
    struct Case {
        Platform platform;
        long status;
        json body;
        AppError expected;
    };
    // The body can outweigh the status: Facebook's code 190, TikTok's expired token in a 200 and
    // an invalid_grant all mean "connect again". Otherwise the platform's message is tidied before
    // it is quoted: control characters go, closing dots become one, a blank error_user_msg gives
    // way to the next message, and the text is cut to 160 characters. Without a usable message the
    // sentence stands alone, with the status where no better wording fits.
    const std::vector<Case> cases = {
        {Platform::facebook, 400, json::parse(R"({"error":{"code":190,"message":"Bad token."}})"), AppError::reconnect("Facebook")},
        {Platform::tiktok, 200, json::parse(R"({"error":{"code":"access_token_expired"}})"), AppError::reconnect("TikTok")},
        {Platform::x, 400, json::parse(R"({"error":"invalid_grant"})"), AppError::reconnect("X")},
        {Platform::youtube, 401, nullptr, AppError::reconnect("YouTube")},
        {Platform::youtube, 429, nullptr, AppError::platform("YouTube asked Mirvane to slow down. Try again in a few minutes.")},
        {Platform::linkedin, 403, json::parse(R"({"message":"Not enough permissions..."})"),
         AppError::platform("LinkedIn didn't allow that: Not enough permissions.")},
        {Platform::x, 403, json::object(), AppError::platform("X didn't allow that.")},
        {Platform::instagram, 400, json::parse(R"({"error":{"message":"Media is too long.","error_user_msg":" "}})"),
         AppError::platform("Instagram said: Media is too long.")},
        {Platform::x, 400, json::parse(R"({"errors":[{"message":"Line\nbreak"}],"title":"t"})"),
         AppError::platform("X said: Linebreak.")},
        {Platform::tiktok, 500, json("not an object"), AppError::platform("TikTok didn't accept that (500).")},
        {Platform::youtube, 400, json{{"message", long_text}}, AppError::platform("YouTube said: " + std::string(160, 'a') + ".")},
    };
    for (const Case& c : cases) EXPECT_EQ(platform_error(c.platform, c.status, c.body), c.expected) << c.body.dump();
    // A message of nothing but dots is empty after tidying, so it counts as no message.
    EXPECT_EQ(error_message_from_json(nlohmann::json::parse(R"({"title":"..."})")), "");
    // Only whole, non-negative numbers at the top level count: 2 + 40 = 42. The negative, the
    // fraction, the text and the nested object are passed over.
    EXPECT_EQ(sum_json_counts(nlohmann::json::parse(R"({"a":2,"b":-1,"c":1.5,"d":"3","e":{"f":1},"g":40})")), 42);
    EXPECT_EQ(sum_json_counts(nlohmann::json::array()), 0);
    // Hostile numbers stop at the largest count, never wrap round to a negative one.
    EXPECT_EQ(sum_json_counts(nlohmann::json::parse(R"({"a":9223372036854775807,"b":1,"c":18446744073709551615})")),
              INT64_MAX);
    // Here both values fit by themselves and only their sum goes past the limit, so the check has
    // to come before the addition.
    EXPECT_EQ(sum_json_counts(nlohmann::json::parse(R"({"a":9223372036854775000,"b":9223372036854775000})")), INT64_MAX);
}

TEST(SocialPaths, IdentifiersFromOutsideStayOneSegment) {
    // A slash is encoded, which keeps "../me" in one segment with its dots unchanged. A bare ".."
    // has no slash to encode and would be read as a step up, so its dots are encoded instead.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2414183", "2414183"}, {"../me", "..%2Fme"}, {"..", "%2E%2E"}, {"a b?c#d", "a%20b%3Fc%23d"}, {"x.y~z_1-2", "x.y~z_1-2"},
    };
    for (const auto& [text, segment] : cases) EXPECT_EQ(path_segment(text), segment) << text;
}

TEST(SocialTokenAnswer, ReadsTheTokenAndKeepsTheOldRefreshToken) {
    // The token may lie inside a "data" object, and the lifetime may be a text instead of a
    // number.
    auto answer = read_token_answer(nlohmann::json::parse(R"({"data":{"access_token":"a","expires_in":"3600"}})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->expires_in, 3600);
    EXPECT_FALSE(answer->refresh_token);
    EXPECT_FALSE(read_token_answer(nlohmann::json::parse(R"({"access_token":""})")));
    EXPECT_FALSE(read_token_answer(nullptr));
    // Expected expiry times for an answer received at 1000. A lifetime of 100 gives 1100, and a
    // huge one is held to kLongestTokenLife. Missing, zero, negative, fractional or unreadable
    // lifetimes give 0, which stands for "not known" and not for a token that ended at 1000.
    const std::vector<std::pair<std::string, std::int64_t>> expiries = {
        {R"({"access_token":"a","expires_in":0})", 0},     {R"({"access_token":"a","expires_in":-5})", 0},
        {R"({"access_token":"a"})", 0},                     {R"({"access_token":"a","expires_in":1.5})", 0},
        {R"({"access_token":"a","expires_in":"+"})", 0},    {R"({"access_token":"a","expires_in":100})", 1100},
        {R"({"access_token":"a","expires_in":100000000})", 1000 + kLongestTokenLife},
    };
    for (const auto& [body, at] : expiries) {
        auto read = read_token_answer(nlohmann::json::parse(body));
        ASSERT_TRUE(read) << body;
        // None of these answers brings a refresh token, so the old one has to be carried over;
        // losing it would make the next renewal impossible.
        Credential c = credential_from_answer(*read, std::string("old-refresh"), 1000);
        EXPECT_EQ(c.expires_at, at) << body;
        EXPECT_EQ(c.refresh_token, "old-refresh");
    }
}

// A transport that answers from a script, one entry per attempt.
struct Scripted {
    std::vector<Result<PlatformAnswer, TransportFailure>> answers;
    int sent = 0;
    // The returned function keeps a pointer to this object, so the script must stay in place for
    // as long as the transport is in use.
    Transport transport() {
        return [this](const PlatformRequest&, const ControlChannel*) -> Result<PlatformAnswer, TransportFailure> {
            // at() throws when the script has run out, so one attempt too many fails the test
            // instead of reading past the end.
            return answers.at(static_cast<std::size_t>(sent++));
        };
    }
};

PlatformAnswer status(long code, Pairs headers = {}) { return PlatformAnswer{.status = code, .headers = headers, .body = ""}; }

TEST(SocialRetries, TheTableOfAnswersGivesThePolicysWaits) {
    struct Case {
        std::string name;
        std::vector<Result<PlatformAnswer, TransportFailure>> answers;
        std::vector<double> waits;                 // seconds, jitter 1
        std::optional<long> final_status;          // none: an error
        std::optional<ErrorKind> error;
    };
    // Six attempts are the limit, hence five waits, and the last answer is handed back as it is,
    // even a 503. For a 429 a wait of 120 s is obeyed, but 1000 s is too long and the answer is
    // returned at once. Without a hint the wait is 3.2 s here, and a date already past falls back
    // to the ordinary first delay of 0.8 s. Lost connections and timeouts are repeated like a 503;
    // if they go on to the end, the result is a network error.
    const std::vector<Case> cases = {
        {"503, 503, 200", {status(503), status(503), status(200)}, {0.8, 1.6}, 200, std::nullopt},
        {"six 503s", {status(503), status(503), status(503), status(503), status(503), status(503)},
         {0.8, 1.6, 3.2, 6.4, 12.8}, 503, std::nullopt},
        {"429 with retry-after 120", {status(429, {{"retry-after", "120"}}), status(200)}, {120}, 200, std::nullopt},
        {"429 with retry-after 1000", {status(429, {{"retry-after", "1000"}})}, {}, 429, std::nullopt},
        {"429 without retry-after", {status(429), status(429), status(200)}, {3.2, 3.2}, 200, std::nullopt},
        {"429 with a past date", {status(429, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}), status(429), status(429), status(200)},
         {0.8, 3.2, 3.2}, 200, std::nullopt},
        {"connection reset then 200", {TransportFailure::receive, TransportFailure::connect, status(200)}, {0.8, 1.6}, 200, std::nullopt},
        {"six timeouts", {TransportFailure::timeout, TransportFailure::timeout, TransportFailure::timeout,
                          TransportFailure::timeout, TransportFailure::timeout, TransportFailure::timeout},
         {0.8, 1.6, 3.2, 6.4, 12.8}, std::nullopt, ErrorKind::network},
        {"a refused address is not repeated", {TransportFailure::other}, {}, std::nullopt, ErrorKind::network},
        {"401 is handed back at once", {status(401)}, {}, 401, std::nullopt},
        {"501 is handed back at once", {status(501)}, {}, 501, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for every case, so the recorded waits start empty.
        StateInFolder world;
        Scripted script{c.answers};
        world.state->net.transport = script.transport();
        auto result = send_with_retries(world.state->net, [] { return PlatformRequest{.url = "https://api.x.com/"}; });
        if (c.final_status) {
            ASSERT_TRUE(result.ok()) << error_message(result.error());
            EXPECT_EQ(result->status, *c.final_status);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind, *c.error);
        }
        // Together with at(), this pins the number of attempts: no script entry is left unused and
        // none is missing.
        EXPECT_EQ(script.sent, static_cast<int>(c.answers.size()));
        auto waits = world.waits.seconds();
        ASSERT_EQ(waits.size(), c.waits.size());
        for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], c.waits[i], 1e-9);
    }
}

TEST(SocialRetries, APauseDuringAWaitEndsTheRequestAtOnce) {
    StateInFolder world;
    auto control = std::make_shared<ControlChannel>();
    Scripted script{{status(503), status(200)}};
    world.state->net.transport = script.transport();
    // The pause is sent from inside the wait, so it can't arrive too early or too late. The wait
    // that follows is a real one of ten minutes, which the control must cut short.
    world.state->net.waits.sleep = [&](std::chrono::nanoseconds, const ControlChannel* c) -> Result<void> {
        control->send(UploadControl::pause);
        return sleep_unless_stopped(std::chrono::minutes(10), c);
    };
    // A wait far longer than a busy machine could take to end it, so an end long before its close
    // is the pause's doing.
    auto started = std::chrono::steady_clock::now();
    auto result = send_with_retries(world.state->net, [] { return PlatformRequest{}; }, control.get());
    EXPECT_EQ(result.error(), AppError::paused());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(2));
    // The 200 that comes second in the script was not asked for, so the pause ended the request
    // and not just the wait.
    EXPECT_EQ(script.sent, 1);
    // The pause is lifted before the channel is closed, so the error below comes from the closing.
    // The script still holds its 200, and the call would succeed if the control weren't looked at.
    control->send(UploadControl::run);
    control->close();
    EXPECT_EQ(send_with_retries(world.state->net, [] { return PlatformRequest{}; }, control.get()).error(),
              AppError::cancelled());
}

// The same loop over real HTTP, against a stand-in that misbehaves on request.
TEST(SocialRetries, RealAnswersOfAStandInAreRepeatedAsThePolicySays) {
    Platforms platforms;
    StateInFolder world;
    auto& youtube = platforms.youtube;
    // The faults are used up in the order they are queued, one per attempt, so the waits below can
    // be matched to them by position.
    youtube.fail_next(sp::Fault::drop_connection, 1, "/youtube/");
    youtube.fail_next(sp::Fault::server_error, 1, "/youtube/");
    youtube.fail_next(sp::Fault::rate_limited, 1, "/youtube/", "7");
    youtube.fail_next(sp::Fault::rate_limited, 1, "/youtube/");
    auto result = send_with_retries(world.state->net, [] {
        return PlatformRequest{.url = "https://www.googleapis.com/youtube/v3/channels?part=snippet&mine=true",
                               .headers = {{"authorization", "Bearer nothing"}}};
    });
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    // The token is unknown: the 401 comes back after the faults, and means "connect again".
    EXPECT_EQ(result->status, 401);
    EXPECT_EQ(platform_error(Platform::youtube, result->status, parse_json_body(result->body)), AppError::reconnect("YouTube"));
    auto waits = world.waits.seconds();
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_DOUBLE_EQ(waits[0], 0.8);
    EXPECT_DOUBLE_EQ(waits[1], 1.6);
    EXPECT_DOUBLE_EQ(waits[2], 7.0);
    // The fourth wait has no hint from the server. By then the ordinary backoff, 0.8 × 8 = 6.4, is
    // longer than the 3.2 s that the table above shows for an early 429, and the longer one
    // applies.
    EXPECT_DOUBLE_EQ(waits[3], 6.4);
    // Four faulty attempts and the final 401; the dropped connection is counted as well.
    EXPECT_EQ(youtube.count("GET", "/youtube/v3/channels"), 5);
}

}  // namespace
}  // namespace social_test
