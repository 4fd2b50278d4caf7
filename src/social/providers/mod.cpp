// The dispatch of the profile fetch and the small readers every platform's module shares.
#include "social/providers/providers.hpp"

namespace mirvane_lib::social {

namespace providers {

// Returns a reference into value, or to one shared null, so calls can be nested through missing
// levels without checks. The value passed in must outlive the result.
const nlohmann::json& at(const nlohmann::json& value, const char* name) {
    static const nlohmann::json null_value = nullptr;
    if (!value.is_object()) return null_value;
    auto it = value.find(name);
    return it == value.end() ? null_value : *it;
}

std::optional<std::string> text(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// A status outside 2xx is not an error here: it comes back in the reply for the caller to judge.
// Only a failure of the sending itself returns early.
Result<JsonReply> get_json(SocialState& state, const std::string& url, const Pairs& query, const Pairs& headers) {
    std::string address = with_query(url, query);
    // Address and headers are captured by value, and each attempt adds "accept" to its own copy,
    // so repeated attempts do not pile up headers.
    auto step = [address, headers] {
        Pairs all = headers;
        all.emplace_back("accept", "application/json");
        return PlatformRequest{.method = "GET", .url = address, .headers = all};
    };
    PlatformAnswer answer = TRY(send_with_retries(state.net, step));
    return JsonReply{.status = answer.status, .body = parse_json_body(answer.body)};
}

Account make_account(SocialState& state, Platform platform, std::string remote_id, const std::string& name,
                     std::optional<std::string> handle, const nlohmann::json& picture, AccountKind kind,
                     std::int64_t now) {
    // At most 100 characters, never splitting one.
    std::string cut;
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are copied without being counted.
        // For "é", bytes C3 A9, C3 raises the count and A9 does not.
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) {
            // The stop comes at the first byte of character 101, when all bytes of character 100
            // are already copied.
            if (count == 100) break;
            ++count;
        }
        cut += name[i];
    }
    // Members are initialized in the order written, so key reads remote_id before the line that
    // moves it away.
    Account account{.key = std::string(platform_key(platform)) + ":" + remote_id,
                    .platform = platform,
                    .remote_id = std::move(remote_id),
                    .name = std::move(cut),
                    .handle = std::move(handle),
                    .kind = kind,
                    .connected_at = now};
    // Without a picture address as text, the avatar keeps its default.
    if (auto address = text(picture)) account.avatar = cache_social_image(state, *address);
    return account;
}

}  // namespace providers

Result<ProfileList> fetch_social_profile(SocialState& state, const PlatformTokenAnswer& tokens, Platform platform) {
    // The clock is read once, so all accounts of one connection get the same time.
    const std::int64_t now = state.net.waits.now();
    switch (platform) {
        case Platform::youtube: return providers::youtube(state, tokens, now);
        case Platform::tiktok: return providers::tiktok(state, tokens, now);
        case Platform::instagram: return providers::instagram(state, tokens, now);
        case Platform::facebook: return providers::facebook(state, tokens, now);
        case Platform::x: return providers::x(state, tokens, now);
        case Platform::linkedin: return providers::linkedin(state, tokens, now);
    }
    // Reached only if platform holds a value outside the cases above, since each case returns.
    std::abort();
}

}  // namespace mirvane_lib::social
