// A world for the Instagram and Facebook upload routines: a social state in a fresh folder, the
// two platforms' stand-ins with their upload routes, one connected account with a token the
// stand-in gave out, and a job over a file of seeded random bytes. A "restart" makes a fresh
// state on the same folder, so the job comes back only as far as uploads.json holds it, which is
// what a program killed at that point would find.
#pragma once

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <numeric>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "net/net.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/social_world.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/store.hpp"
#include "support/platforms/meta_upload.hpp"
#include "driver_process.hpp"
#include "fault_run.hpp"

namespace meta_upload_test {

using namespace social_test;

// A token from the stand-in's own authorisation and code exchange, as connecting would get.
inline std::string mint_token(sp::PlatformStandIn& stand_in) {
    const auto& st = stand_in.settings();
    httplib::Client client("127.0.0.1", stand_in.port());
    client.set_read_timeout(10);
    const std::string redirect = "http://127.0.0.1:1/callback";
    auto authorized = client.Get((st.authorize_path + "?" + st.client_param + "=" + st.client_id +
                                  "&response_type=code&state=s&scope=x&redirect_uri=" +
                                  httplib::detail::encode_query_param(redirect)).c_str());
    if (!authorized || authorized->status != 302) return {};
    auto code = query_of(authorized->get_header_value("Location"))["code"];
    httplib::Params form = {{st.client_param, st.client_id}, {"client_secret", st.client_secret},
                            {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect}};
    auto answer = st.token_by_get ? client.Get(st.token_path.c_str(), form, httplib::Headers{}, httplib::Progress{})
                                  : client.Post(st.token_path.c_str(), form);
    if (!answer) return {};
    return nlohmann::json::parse(answer->body).value("access_token", "");
}

inline std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

inline constexpr std::uint64_t MiB = 1024 * 1024;

using Routine = Result<PostResult> (*)(UploadContext&);

struct MetaWorld {
    StateInFolder world;
    sp::InstagramStandIn instagram;
    sp::FacebookStandIn facebook;
    sp::MetaUploads uploads{instagram, facebook};
    Platform platform;
    std::string key;
    std::string source;  // the video's bytes
    std::vector<JobView> events;

    explicit MetaWorld(Platform p) : platform(p) {
        sp::PlatformStandIn& own = platform == Platform::instagram ? static_cast<sp::PlatformStandIn&>(instagram)
                                                                   : static_cast<sp::PlatformStandIn&>(facebook);
        NetTestSeam seam;
        auto port = [](sp::PlatformStandIn& s) { return static_cast<std::uint16_t>(s.port()); };
        seam.loopback_hosts = {{"graph.instagram.com", port(instagram)},
                               {"graph.facebook.com", port(facebook)},
                               {sp::kGraphVideoHost, port(facebook)},
                               {sp::kGraphByteHost, port(own)}};
        set_net_test_seam(seam);
        // The media's timestamps come from the test's clock, as the program's times do.
        uploads.now = [this] { return world.waits.now; };
        key = platform == Platform::instagram ? "instagram:17841400000000001" : "facebook:101";
        Account a = account(key, platform);
        a.kind = platform == Platform::instagram ? AccountKind::profile : AccountKind::page;
        EXPECT_TRUE(save_accounts(*world.state, {a}).ok());
        EXPECT_TRUE(store_credential(*world.state, key, Credential{.access_token = mint_token(own)}).ok());
    }
    ~MetaWorld() {
        // Stopped first: their routes reach into `uploads`, which goes before them.
        instagram.stop();
        facebook.stop();
        set_net_test_seam({});
    }

    // A new job over a file of `size` seeded bytes, saved as the publish command would leave it.
    Job job(std::uint64_t size, PostRequest request = {}, std::uint32_t seed = 1) {
        source = random_bytes(size, seed);
        std::string path = world.folder / "clip.mp4";
        std::ofstream(path, std::ios::binary) << source;
        Job j{.id = "job-1", .account = key, .platform = platform, .file = path, .size = size,
              .modified = file_mtime_secs(path),
              .request = std::move(request), .state = UploadState::uploading, .sent = 0,
              .session = nlohmann::json::object(), .result = std::nullopt, .error = std::nullopt, .notes = {},
              .created = 1'800'000'000, .updated = 1'800'000'000};
        save_upload_job(*world.state, j);
        return j;
    }

    // The control channel of the run under way; the stand-in's hook may pause it.
    std::mutex control_lock;
    std::shared_ptr<ControlChannel> control = std::make_shared<ControlChannel>();
    void pause_now() {
        std::lock_guard hold(control_lock);
        control->send(UploadControl::pause);
    }
    // Pauses the run while the `n`th request (from 1) whose path begins with `prefix` is with the
    // platform: the platform still does its work, the program no longer waits for the answer.
    void pause_at(std::string prefix, int n) {
        auto count = std::make_shared<int>(0);
        uploads.on_request = [this, prefix, n, count](const std::string& path) {
            if (path.rfind(prefix, 0) == 0 && ++*count == n) pause_now();
        };
    }

    // Runs the routine once on `job` with a fresh control channel; `job` gets the routine's copy.
    Result<PostResult> run(Routine routine, Job& job) {
        {
            std::lock_guard hold(control_lock);
            control = std::make_shared<ControlChannel>();
        }
        UploadContext context{.job = job, .social = *world.state, .control = control,
                              .notify = [this](const JobView& v) { events.push_back(v); }};
        auto result = routine(context);
        job = context.job;
        return result;
    }

    // A fresh state on the same folder; the job as uploads.json holds it.
    Job restart() {
        uploads.wait_idle();
        world.restart();
        auto stored = find_upload_job(*world.state, "job-1");
        EXPECT_TRUE(stored.has_value());
        return stored.value_or(Job{});
    }

    // The one upload the platform published, or none.
    std::optional<sp::HeldUpload> published() const {
        std::optional<sp::HeldUpload> found;
        int count = 0;
        for (const auto& id : uploads.upload_ids())
            if (auto u = uploads.upload(id); u && u->published > 0) {
                count += u->published;
                found = u;
            }
        EXPECT_LE(count, 1) << "published more than once";
        return found;
    }
};

inline std::string message_of(const AppError& error) { return error_message(error); }

// The platform published one upload holding exactly the source, and no piece went up again more
// often than `allowed` times in all. `out`, when given, receives what the run came to.
inline void check_published_intact(MetaWorld& w, int allowed, upload_faults::FaultRun* out = nullptr) {
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    const bool intact = sp::sha256_hex(held->bytes) == sp::sha256_hex(w.source);
    int resends = 0;
    for (const auto& [offset, times] : held->pieces) resends += times - 1;
    EXPECT_LE(resends, allowed);
    int count = 0;
    for (const auto& id : w.uploads.upload_ids())
        if (auto u = w.uploads.upload(id)) count += u->published;
    if (out != nullptr) {
        out->published = count == 1;
        out->intact = intact;
        out->beyond = std::max(0, resends - allowed);
    }
}

// A run of faults from a seed: answers lost before or after the platform did its work, 5xx, 429,
// and the program stopped at random requests and started again from what it had saved.
// `out`, when given, receives what the run came to.
inline void seeded_run(Platform platform, Routine routine, std::uint32_t seed, std::uint64_t size, const char* upload_prefix,
                       upload_faults::FaultRun* out = nullptr) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with this seed)");
    MetaWorld w(platform);
    w.uploads.processing_polls = 1;
    w.uploads.page_chunk = 3 * MiB;
    Job job = w.job(size, PostRequest{.title = "Seeded", .caption = "Seeded run"}, seed);
    std::mt19937 rng(seed);
    w.uploads.seed_faults(seed, 0.2);
    auto requests = std::make_shared<int>(0);
    auto kill_at = std::make_shared<int>(std::uniform_int_distribution<int>(1, 6)(rng));
    w.uploads.on_request = [&w, requests, kill_at](const std::string&) {
        if (++*requests == *kill_at) w.pause_now();
    };
    int kills = 0;
    Result<PostResult> outcome = AppError::cancelled();
    for (int run = 0; run < 40; ++run) {
        outcome = w.run(routine, job);
        if (outcome.ok()) break;
        ++kills;
        job = w.restart();
        *kill_at = run < 5 ? *requests + std::uniform_int_distribution<int>(1, 6)(rng) : -1;
        if (run == 10) w.uploads.stop_faults();
    }
    ASSERT_TRUE(outcome.ok()) << message_of(outcome.error());
    // Each interruption costs at most the piece in flight, and each lost answer one more.
    check_published_intact(w, kills + w.uploads.lost_answers(upload_prefix), out);
}

// The same faults with the program itself killed (SIGKILL) at random requests, and by the clock
// when `times` is given, and started again: the test-only upload driver runs the job through the
// real runner, in a process of its own, on the world's folder. Its waits are real, so the platform
// answers at once and faults are fewer. `out`, when given, receives what the run came to.
inline void killed_run(Platform platform, bool as_reel, std::uint32_t seed, std::uint64_t size, const char* upload_prefix,
                       upload_faults::FaultRun* out = nullptr, upload_faults::KillTimes* times = nullptr) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with this seed)");
    MetaWorld w(platform);
    w.uploads.now = sp::MetaUploads::system_seconds;
    w.uploads.processing_polls = 0;
    w.uploads.page_chunk = 3 * MiB;
    Job job = w.job(size, PostRequest{.title = "Killed", .caption = "Killed run", .as_reel = as_reel}, seed);
    job.state = UploadState::queued;
    save_upload_job(*w.world.state, job);

    const std::string credentials = w.world.folder / "credentials.json";
    test_support::write_text(credentials, nlohmann::json{{w.key, *w.world.keyring.get(w.key)}}.dump());
    auto port = [](sp::PlatformStandIn& s) { return std::to_string(s.port()); };
    sp::PlatformStandIn& own = platform == Platform::instagram ? static_cast<sp::PlatformStandIn&>(w.instagram)
                                                               : static_cast<sp::PlatformStandIn&>(w.facebook);
    DriverProcess driver({w.world.folder / "data", "job-1", credentials, "graph.instagram.com=" + port(w.instagram),
                          "graph.facebook.com=" + port(w.facebook),
                          std::string(sp::kGraphVideoHost) + "=" + port(w.facebook),
                          std::string(sp::kGraphByteHost) + "=" + port(own)});

    std::mt19937 rng(seed);
    w.uploads.seed_faults(seed, 0.1);
    std::atomic<int> requests{0};
    std::atomic<int> kill_at{std::uniform_int_distribution<int>(1, 6)(rng)};
    w.uploads.on_request = [&](const std::string&) {
        if (++requests == kill_at.load()) driver.kill_if([] { return true; });
    };
    int kills = 0;
    bool done = false;
    for (int run = 0; run < 20 && !done; ++run) {
        DriverProcess::End end = driver.run(times != nullptr ? times->next() : std::nullopt);
        ASSERT_NE(end, DriverProcess::End::not_started) << DriverProcess::path();
        EXPECT_NE(end, DriverProcess::End::crashed) << "the driver crashed";
        w.uploads.wait_idle();
        if (end == DriverProcess::End::killed) ++kills;
        done = end == DriverProcess::End::done;
        kill_at = run < 4 ? requests.load() + std::uniform_int_distribution<int>(1, 6)(rng) : -1;
        if (run == 8) w.uploads.stop_faults();
    }
    w.uploads.on_request = nullptr;
    ASSERT_TRUE(done);
    EXPECT_GE(kills, 1);
    Job end = w.restart();
    EXPECT_EQ(end.state, UploadState::done);
    check_published_intact(w, kills + w.uploads.lost_answers(upload_prefix), out);
    if (out != nullptr) out->published = out->published && end.state == UploadState::done;
}

// What a run with a lost publish answer came to: the job's result and the one upload the platform
// published, by its id and (Instagram) its media's id.
struct LostPublish {
    PostResult result;
    std::string upload_id;
    std::string media_id;
};

// The `n`th request (from 1) to `path` publishes and loses its answer: once while the run goes on,
// and once while the run is stopped with the request out, which then starts again from what it
// saved. Each time the platform publishes once and is never asked to publish again, and the job
// ends done. `prepare` sets the world up before each run.
inline std::vector<LostPublish> lose_publish_answers(Platform platform, Routine routine, const std::string& path, int n,
                                                     const std::function<void(MetaWorld&)>& prepare = {}) {
    std::vector<LostPublish> runs;
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped with the request out" : "answer lost");
        MetaWorld w(platform);
        w.uploads.processing_polls = 0;
        if (prepare) prepare(w);
        Job job = w.job(1000, PostRequest{.title = "Lost", .caption = "Lost answer"});
        auto seen = std::make_shared<int>(0);
        w.uploads.on_request = [&w, path, n, seen, stop](const std::string& at) {
            if (at != path || ++*seen != n) return;
            w.uploads.fault_next(sp::UploadFault::drop_after_accept, path);
            if (stop) w.pause_now();
        };
        auto result = w.run(routine, job);
        w.uploads.on_request = nullptr;
        if (stop) {
            EXPECT_FALSE(result.ok());
            job = w.restart();
            result = w.run(routine, job);
        }
        if (!result.ok()) {
            ADD_FAILURE() << message_of(result.error());
            return runs;
        }
        EXPECT_EQ(w.uploads.lost_answers(path), 1);
        auto held = w.published();
        if (!held) {
            ADD_FAILURE() << "nothing was published";
            return runs;
        }
        EXPECT_EQ(held->publish_calls, 1) << "the publish was asked for again";
        EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
        LostPublish run{.result = *result, .upload_id = {}, .media_id = held->media_id};
        for (const auto& id : w.uploads.upload_ids())
            if (auto u = w.uploads.upload(id); u && u->published) run.upload_id = id;
        runs.push_back(run);
    }
    return runs;
}

}  // namespace meta_upload_test
