// A world for one platform's posts fetcher: that platform's stand-in with its post routes, reached
// through the test seam, playing the web site's token relay too; a social state in a fresh folder
// whose waits are recorded, not slept; and one connected account whose tokens the stand-in handed out.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/net.hpp"
#include "social/insights/cache.hpp"
#include "social/store.hpp"
#include "social/social_world.hpp"
#include "support/platforms/platforms.hpp"
#include "support/platforms/signed_in.hpp"

namespace social_test {

using Json = nlohmann::json;

template <class StandIn, class Posts>
struct PostsWorld {
    StandIn platform;
    Posts posts{platform};
    std::unique_ptr<StateInFolder> world;
    Account connected;
    sp::SignedIn tokens;

    PostsWorld(Platform kind, std::string remote_id, AccountKind account_kind = AccountKind::profile) {
        sp::relay_site_tokens(platform);
        NetTestSeam seam;
        for (const auto& host : platform.settings().hosts)
            seam.loopback_hosts[host] = static_cast<std::uint16_t>(platform.port());
        set_net_test_seam(seam);
        world = std::make_unique<StateInFolder>("http://127.0.0.1:" + std::to_string(platform.port()));
        connected = account(std::string(platform_key(kind)) + ":" + remote_id, kind);
        connected.kind = account_kind;
        EXPECT_TRUE(save_accounts(state(), {connected}).ok());
        tokens = sp::sign_in(platform);
        EXPECT_FALSE(tokens.access.empty());
        store(world->waits.now + 60 * 24 * 3600);
    }
    ~PostsWorld() { set_net_test_seam({}); }

    SocialState& state() { return *world->state; }
    // The stored token runs out at `expires_at` (Unix seconds).
    void store(std::int64_t expires_at) {
        Credential credential{.access_token = tokens.access, .expires_at = expires_at};
        if (!tokens.refresh.empty()) credential.refresh_token = tokens.refresh;
        EXPECT_TRUE(store_credential(state(), connected.key, credential).ok());
    }
    std::string stored_token() { return parse_credential(*world->keyring.get(connected.key)).value().access_token; }
    // The token each request to a path beginning with `prefix` carried, in order.
    std::vector<std::string> tokens_sent(const std::string& prefix) {
        std::vector<std::string> out;
        for (const sp::Seen& s : platform.seen()) {
            if (s.path.rfind(prefix, 0) != 0) continue;
            auto bearer = s.headers.find("authorization");
            if (bearer != s.headers.end()) out.push_back(bearer->second.substr(7));
            else out.push_back(s.params.count("access_token") != 0 ? s.params.at("access_token") : "");
        }
        return out;
    }
    int requests(const std::string& prefix) {
        int n = 0;
        for (const sp::Seen& s : platform.seen()) n += s.path.rfind(prefix, 0) == 0;
        return n;
    }
};

// The numbers of a post as one comparable text, absent numbers left out.
inline std::string numbers_text(const PostNumbers& n) {
    std::string out;
    auto put = [&](const char* name, const auto& value) {
        if (!value) return;
        if (!out.empty()) out += ' ';
        out += name;
        out += '=';
        out += std::to_string(*value);
    };
    put("views", n.views);
    put("likes", n.likes);
    put("comments", n.comments);
    put("shares", n.shares);
    put("saves", n.saves);
    put("reach", n.reach);
    put("watchMinutes", n.watch_minutes);
    put("subscribers", n.subscribers);
    return out;
}

}  // namespace social_test
