// The social platforms' answers: the recent posts of a connected account as each platform's
// fetcher reads them, the token answers, the refusals read into sentences, and the posts cache as
// written back. The first line names the platform ("youtube", "tiktok", ...); after it come the
// platform's answers, one per request in order, separated by lines "~~~": each begins with a line
// holding its status (and, after a space, a retry-after value), then its body. Requests past the
// last answer get a 404. The account's token is in a keyring in memory and never needs renewal;
// the retry loop's waits take no time.
#include <charconv>
#include <deque>

#include "fuzz_support.hpp"
#include "social/config.hpp"
#include "social/insights/cache.hpp"
#include "social/insights/fetch.hpp"
#include "social/providers/providers.hpp"
#include "social/request.hpp"
#include "social/store.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::social;

std::deque<PlatformAnswer>& answers() {
    static std::deque<PlatformAnswer> queue;
    return queue;
}

SocialState& social_state() {
    static SocialState* state = [] {
        auto* s = new SocialState();
        s->folder = fuzz::scratch_folder() + "/social";
        s->uploads_file = s->folder + "/uploads.json";
        s->thumbs_folder = fuzz::scratch_folder() + "/social-thumbs";
        std::filesystem::create_directories(s->folder);
        std::filesystem::create_directories(s->thumbs_folder);
        s->credentials = CredentialStore{
            .service = "fuzz",
            .get = [](const std::string&, const std::string&) -> Result<std::optional<std::string>> {
                Credential credential{.access_token = "token", .refresh_token = "refresh", .expires_at = 0,
                                      .user_token = "user-token"};
                return std::optional<std::string>(credential_text(credential));
            },
            .set = [](const std::string&, const std::string&, const std::string&) -> Result<void> { return {}; },
            .remove = [](const std::string&, const std::string&) {},
        };
        s->net.site_base = "https://mirvane.test";
        s->net.policy.attempts = 3;
        s->net.waits = Waits{.sleep = [](std::chrono::nanoseconds, const ControlChannel*) -> Result<void> { return {}; },
                             .now = [] { return std::int64_t{1'800'000'000}; },
                             .jitter = [] { return 0.5; }};
        s->net.transport = [](const PlatformRequest&, const ControlChannel*) -> Result<PlatformAnswer, TransportFailure> {
            if (answers().empty()) return PlatformAnswer{.status = 404, .headers = {}, .body = "{}"};
            PlatformAnswer next = std::move(answers().front());
            answers().pop_front();
            return next;
        };
        std::vector<Account> accounts;
        for (Platform p : kPlatforms) {
            auto kind = p == Platform::facebook ? AccountKind::page
                        : p == Platform::youtube ? AccountKind::channel
                                                 : AccountKind::profile;
            accounts.push_back(Account{.key = std::string(platform_key(p)) + ":1784", .platform = p, .remote_id = "1784",
                                       .name = "Ana", .kind = kind, .connected_at = 1'700'000'000});
        }
        s->list = accounts;
        return s;
    }();
    return *state;
}

PlatformAnswer read_answer(std::string_view text) {
    auto [head, body] = fuzz::cut(text, "\n");
    auto [status_text, retry_after] = fuzz::cut(head, " ");
    PlatformAnswer answer{.status = 200, .headers = {}, .body = std::string(body)};
    std::from_chars(status_text.data(), status_text.data() + status_text.size(), answer.status);
    if (!retry_after.empty()) answer.headers.emplace_back("retry-after", std::string(retry_after));
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SocialState& state = social_state();
    auto [platform_text, rest] = fuzz::cut(fuzz::text(data, size), "\n");
    auto platform = parse_platform(platform_text);
    if (!platform) return 0;
    answers().clear();
    for (std::string_view left = rest; !left.empty();) {
        auto [one, after] = fuzz::cut(left, "\n~~~\n");
        answers().push_back(read_answer(one));
        left = after;
    }
    if (answers().empty()) return 0;

    // The first answer as the other readings see it.
    const PlatformAnswer first = answers().front();
    nlohmann::json body = parse_json_body(first.body);
    if (auto token = read_token_answer(body)) (void)credential_from_answer(*token, std::nullopt, 1'800'000'000);
    (void)platform_error(*platform, first.status, body);
    (void)is_token_invalid(first.status, body);
    (void)parse_retry_after(header_text(first, "retry-after"), header_text(first, "x-rate-limit-reset"), 1'800'000'000);
    if (*platform == Platform::tiktok) (void)map_tiktok_error(body, first.status);

    Account account;
    for (const Account& a : *state.list)
        if (a.platform == *platform) account = a;
    auto fetched = fetch_platform_posts(state, account, {"17", "c_22"});
    if (!fetched.ok()) return 0;
    PostCache cache;
    merge_fetched_posts(cache, account, std::move(fetched->posts), 1'800'000'000);
    auto text = write_post_cache_json(cache);
    // What is written is read back.
    if (!parse_post_cache_json(text)) std::abort();
    return 0;
}
