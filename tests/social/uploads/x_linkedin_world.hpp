// A world for the X and LinkedIn upload tests: the two platforms' stand-ins with their upload
// routes, the test seam that sends the platforms' host names to them, a state in a fresh folder
// with an account per platform holding tokens the stand-in accepts, and a video file of seeded
// bytes.
#pragma once

#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "net/net.hpp"
#include "social/config.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/store.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/running.hpp"
#include "social/uploads/store.hpp"
#include "social/social_world.hpp"
#include "support/platforms/linkedin_upload.hpp"
#include "support/platforms/x_upload.hpp"

namespace social_test {

// Tokens the stand-in really accepts, got the way a connection gets them: its consent page gives a
// code, its token address trades the code.
inline sp::Json grant_tokens(sp::PlatformStandIn& platform) {
    const auto& st = platform.settings();
    httplib::Client client("127.0.0.1", platform.port());
    std::string verifier(43, 'v');
    httplib::Params query = {{st.client_param, st.client_id}, {"response_type", "code"},
                             {"redirect_uri", "http://127.0.0.1:1/callback"}, {"state", "s"}, {"scope", "upload"}};
    if (st.pkce) {
        query.emplace("code_challenge_method", "S256");
        query.emplace("code_challenge", sp::s256(verifier));
    }
    auto consent = client.Get(st.authorize_path, query, httplib::Headers());
    if (!consent || consent->status != 302) return nullptr;
    auto code = query_of(consent->get_header_value("Location"))["code"];
    httplib::Params form = {{st.client_param, st.client_id}, {"grant_type", "authorization_code"}, {"code", code},
                            {"redirect_uri", "http://127.0.0.1:1/callback"}};
    if (st.pkce) form.emplace("code_verifier", verifier);
    if (!st.client_secret.empty()) form.emplace("client_secret", st.client_secret);
    auto token = client.Post(st.token_path, form);
    if (!token || token->status != 200) return nullptr;
    return sp::Json::parse(token->body);
}

// Bytes that differ from run to run of a seed but not between runs of one.
inline std::string seeded_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

struct XLinkedInWorld {
    sp::XUploadStandIn x;
    sp::LinkedInUploadStandIn linkedin;
    StateInFolder world;

    XLinkedInWorld() {
        NetTestSeam seam;
        for (const auto& host : x.x.settings().hosts) seam.loopback_hosts[host] = static_cast<std::uint16_t>(x.x.port());
        for (const auto& host : linkedin.li.settings().hosts)
            seam.loopback_hosts[host] = static_cast<std::uint16_t>(linkedin.li.port());
        set_net_test_seam(seam);
        set_test_client_id(Platform::x, x.x.settings().client_id);
        set_test_client_id(Platform::linkedin, linkedin.li.settings().client_id);
    }
    ~XLinkedInWorld() {
        set_net_test_seam({});
        set_test_client_id(Platform::x, std::nullopt);
        set_test_client_id(Platform::linkedin, std::nullopt);
    }

    // Connects the account with fresh tokens from its platform's stand-in; `expires_at` 0 keeps
    // the platform's own lifetime.
    void connect(const Account& account, std::int64_t expires_at = 0) {
        sp::PlatformStandIn& platform = account.platform == Platform::x ? static_cast<sp::PlatformStandIn&>(x.x)
                                                                         : static_cast<sp::PlatformStandIn&>(linkedin.li);
        sp::Json tokens = grant_tokens(platform);
        ASSERT_TRUE(tokens.is_object());
        auto list = load_accounts(*world.state);
        list.push_back(account);
        ASSERT_TRUE(save_accounts(*world.state, list).ok());
        Credential credential{.access_token = tokens["access_token"],
                              .refresh_token = tokens.value("refresh_token", std::string()),
                              .expires_at = expires_at != 0 ? expires_at : world.waits.now + 3600};
        ASSERT_TRUE(store_credential(*world.state, account.key, credential).ok());
    }

    // A queued job for a fresh video file of seeded bytes; answers the bytes' SHA-256.
    std::string queue(const std::string& id, const Account& account, const std::string& name, std::size_t size,
                      PostRequest request = {}, std::uint64_t seed = 1) {
        std::string path = world.folder / name;
        std::string bytes = seeded_bytes(size, seed);
        std::ofstream(path, std::ios::binary) << bytes;
        Job job{.id = id, .account = account.key, .platform = account.platform, .file = path, .size = size,
                .modified = file_mtime_secs(path), .request = std::move(request), .created = world.waits.now,
                .updated = world.waits.now};
        save_upload_job(*world.state, job);
        return sp::sha256_hex(bytes);
    }

    Job stored(const std::string& id) {
        auto job = find_upload_job(*world.state, id);
        EXPECT_TRUE(job.has_value());
        return job.value_or(Job{});
    }

    // One run of the job as the runner carries it: uploading, the platform's routine, and the end
    // that its outcome gives. `sender` lets a test pause or cancel the run from a stand-in's hook.
    Job run(const std::string& id, ControlSender* sender = nullptr) {
        ControlSender own;
        ControlSender& control = sender != nullptr ? *sender : own;
        UploadContext context{.job = stored(id), .social = *world.state, .control = control.receiver(),
                              .notify = [this](const JobView& view) {
                                  std::lock_guard hold(events_lock);
                                  events.push_back(view);
                              }};
        context.job.state = UploadState::uploading;
        context.job.error.reset();
        report_upload_progress(context);
        auto outcome = context.job.platform == Platform::x ? upload_x(context) : upload_linkedin(context);
        if (outcome.ok()) {
            context.job.state = UploadState::done;
            context.job.sent = context.job.size;
            context.job.result = *outcome;
        } else if (outcome.error().kind == ErrorKind::paused) {
            context.job.state = UploadState::paused;
        } else if (outcome.error().kind == ErrorKind::cancelled) {
            context.job.state = UploadState::cancelled;
        } else {
            context.job.state = UploadState::failed;
            context.job.error = error_message(outcome.error());
        }
        report_upload_progress(context);
        return context.job;
    }

    std::mutex events_lock;
    std::vector<JobView> events;
};

inline const Account kXAccount = [] {
    Account a = account("x:2244994945", Platform::x);
    a.handle = "@@kestrelfilms";
    return a;
}();
inline const Account kMember = account("linkedin:urn:li:person:782bbtaQ", Platform::linkedin);
inline const Account kOrganisation = [] {
    Account a = account("linkedin:urn:li:organization:2414183", Platform::linkedin);
    a.kind = AccountKind::organisation;
    return a;
}();

}  // namespace social_test
