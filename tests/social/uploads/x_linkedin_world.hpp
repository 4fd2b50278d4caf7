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
#include "driver_process.hpp"
#include "fault_run.hpp"
#include "routine_run.hpp"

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
        return run_routine_once(*world.state, id, control.receiver(), [this](const JobView& view) {
                   std::lock_guard hold(events_lock);
                   events.push_back(view);
               }).job;
    }

    // The job as a program that died after the platform took the post, but before the runner's
    // final save, leaves it: still uploading, its session as the routine last saved it. The
    // program starts again on its files.
    void lose_the_final_save(const Job& done) {
        Job interrupted = done;
        interrupted.state = UploadState::uploading;
        interrupted.result.reset();
        save_upload_job(*world.state, interrupted);
        world.restart();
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

// What one seeded run of X or LinkedIn came to, for the tests and the fault benchmark.
struct PieceRun {
    bool published = false;
    bool intact = false;      // the platform holds exactly the source
    int posts = 0;
    int pieces = 0;           // segments or parts the file has
    int sent = 0;             // segments or parts that went up, repeats counted
    int kills = 0;            // of the program
    int faults = 0;           // the platform threw
    std::string error;        // why the job did not end done

    upload_faults::FaultRun summary() const {
        return {.published = published && posts == 1, .intact = intact,
                .beyond = std::max(0, sent - (pieces + kills + faults))};
    }
};

// The video's pieces as the platform holds them: how often each went up, whether they make up
// the source, and how many posts there are.
inline void count_pieces(XLinkedInWorld& w, Platform platform, const std::string& sha, PieceRun& run) {
    if (platform == Platform::x) {
        auto posts = w.x.posts();
        run.posts = static_cast<int>(posts.size());
        if (posts.empty()) return;
        auto all = w.x.media();
        auto media = all.find(posts[0].media_id);
        if (media == all.end()) return;
        run.intact = sp::sha256_hex(media->second.assembled) == sha;
        for (const auto& [index, times] : media->second.appends) run.sent += times;
    } else {
        auto posts = w.linkedin.posts();
        run.posts = static_cast<int>(posts.size());
        if (posts.empty()) return;
        auto all = w.linkedin.videos();
        auto video = all.find(posts[0].body["content"]["media"]["id"].get<std::string>());
        if (video == all.end()) return;
        run.intact = sp::sha256_hex(video->second.assembled) == sha;
        for (const auto& [part, times] : video->second.puts) run.sent += times;
    }
}

// Seeded runs in one process: the platform answers 5xx or 429 or drops the connection at random
// points, and the program stops at a random piece, its job file as it was then being what the next
// start finds (a crash there), until the job is done. `kills` counts those stops.
inline PieceRun seeded_piece_run(const Account& account, std::uint64_t seed, std::size_t size, std::size_t piece_size,
                                 const std::string& caption) {
    PieceRun run;
    XLinkedInWorld w;
    w.connect(account);
    const bool x = account.platform == Platform::x;
    if (!x) w.linkedin.part_size = piece_size;
    run.pieces = static_cast<int>((size + piece_size - 1) / piece_size);
    std::mt19937_64 random(seed);
    std::string sha = w.queue("job", account, "clip.mp4", size, {.caption = caption}, seed);
    (x ? w.x.faults : w.linkedin.faults).seed(seed, 150);
    Job job;
    for (int attempt = 0; attempt < 8; ++attempt) {
        ControlSender control;
        // One past the last piece means no crash in this run.
        std::uint64_t crash_at = random() % static_cast<std::uint64_t>(run.pieces + 1);
        std::string snapshot;
        std::mutex snapshot_lock;
        auto crash = [&](std::uint64_t index) {
            std::lock_guard hold(snapshot_lock);
            if (index != crash_at || !snapshot.empty()) return;
            std::ifstream in(w.world.state->uploads_file, std::ios::binary);
            snapshot.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            control.send(UploadControl::pause);
        };
        w.x.after_append = [&](std::uint64_t index) { crash(index); };
        w.linkedin.after_part = [&](std::size_t part) { crash(part); };
        job = w.run("job", &control);
        w.x.after_append = nullptr;
        w.linkedin.after_part = nullptr;
        if (!snapshot.empty()) {
            ++run.kills;
            std::ofstream(w.world.state->uploads_file, std::ios::binary | std::ios::trunc) << snapshot;
            w.world.restart();
            continue;
        }
        if (job.state == UploadState::done) break;
    }
    job = w.stored("job");
    run.published = job.state == UploadState::done;
    if (!run.published) run.error = job.error.value_or("the job ended " + std::string(upload_state_text(job.state)));
    run.faults = (x ? w.x.faults : w.linkedin.faults).thrown();
    count_pieces(w, account.platform, sha, run);
    return run;
}

// One seeded run with the upload in a program of its own (the test driver, through the real
// runner), killed with SIGKILL at random points after the platform took a piece and started again
// on the same folder, so nothing but what reached the files survives a kill. The platform throws
// seeded faults as well, fewer than in-process runs since the driver's waits are real.
inline PieceRun killed_piece_run(const Account& account, std::uint64_t seed, std::size_t size,
                                 std::size_t piece_size, int fault_rate = 60, upload_faults::KillTimes* times = nullptr) {
    PieceRun run;
    XLinkedInWorld w;
    w.connect(account);
    const bool x = account.platform == Platform::x;
    // The driver waits for real, so processing is over at the first look.
    w.x.processing = {"succeeded"};
    w.linkedin.processing = {"AVAILABLE"};
    if (!x) w.linkedin.part_size = piece_size;
    run.pieces = static_cast<int>((size + piece_size - 1) / piece_size);
    std::string sha = w.queue("job", account, "clip.mp4", size, {.caption = "Killed #run"}, seed);
    Job job = w.stored("job");
    job.state = UploadState::queued;
    save_upload_job(*w.world.state, job);
    const std::string credentials = w.world.folder / "credentials.json";
    {
        std::ofstream out(credentials, std::ios::binary);
        out << nlohmann::json{{account.key, w.world.keyring.get(account.key).value_or("")}}.dump();
    }
    std::vector<std::string> args = {w.world.folder / "data", "job", credentials};
    sp::PlatformStandIn& own = x ? static_cast<sp::PlatformStandIn&>(w.x.x) : static_cast<sp::PlatformStandIn&>(w.linkedin.li);
    for (const auto& host : own.settings().hosts) args.push_back(host + "=" + std::to_string(own.port()));
    DriverProcess driver(args);

    std::mt19937_64 random(seed);
    std::atomic<int> kills{0};
    auto maybe_kill = [&] { driver.kill_if([&] { return random() % 3 == 0; }); };
    w.x.after_append = [&](std::uint64_t) { maybe_kill(); };
    w.linkedin.after_part = [&](std::size_t) { maybe_kill(); };
    (x ? w.x.faults : w.linkedin.faults).seed(seed, fault_rate);
    for (int round = 0; round < 30 && !run.published; ++round) {
        // Late rounds run calm, so that a run always ends.
        if (round == 12) (x ? w.x.faults : w.linkedin.faults).off();
        DriverProcess::End end = driver.run(times != nullptr ? times->next() : std::nullopt);
        if (end == DriverProcess::End::not_started) {
            run.error = "the driver did not start: " + DriverProcess::path();
            break;
        }
        if (end == DriverProcess::End::killed) {
            ++kills;
            continue;
        }
        run.published = end == DriverProcess::End::done;
        if (!run.published) break;
    }
    w.x.after_append = nullptr;
    w.linkedin.after_part = nullptr;
    w.world.restart();
    Job end = w.stored("job");
    if (end.state != UploadState::done) {
        run.published = false;
        if (run.error.empty()) run.error = end.error.value_or("the job ended " + std::string(upload_state_text(end.state)));
    }
    run.kills = kills;
    run.faults = (x ? w.x.faults : w.linkedin.faults).thrown();
    count_pieces(w, account.platform, sha, run);
    return run;
}

}  // namespace social_test
