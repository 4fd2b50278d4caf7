// A world for one platform's upload routine: the social world with the YouTube and TikTok accounts
// connected to their stand-ins, the stand-ins' upload routes, a video of random bytes, and a small
// runner that carries a job through the routine the way the real runner does (uploading, the
// routine, then done, paused or failed), so a test can pause it, restart the program's state from
// its files and run it again.
#pragma once

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <openssl/evp.h>

#include "social/oauth.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/store.hpp"
#include "social/social_world.hpp"
#include "support/platforms/tiktok_upload.hpp"
#include "support/platforms/youtube_upload.hpp"
#include "fault_run.hpp"

namespace social_test {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

inline std::string sha256_hex(const std::string& bytes) {
    sp::RunningDigest digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hex();
}

inline std::string random_video(std::size_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    return out;
}

struct UploadWorld {
    Platforms platforms;
    StateInFolder world{platforms.site->base()};
    sp::YouTubeUploads youtube{platforms.youtube};
    sp::TikTokUploads tiktok{platforms.tiktok};
    int jobs = 0;

    UploadWorld() {
        // The TikTok upload host is a host of the TikTok stand-in too.
        NetTestSeam seam;
        for (const auto& [host, port] : platforms.host_ports) seam.loopback_hosts[host] = static_cast<std::uint16_t>(port);
        seam.loopback_hosts[sp::TikTokUploads::kUploadHost] = static_cast<std::uint16_t>(platforms.tiktok.port());
        set_net_test_seam(seam);
        ScriptedBrowser browser(platforms);
        world.state->open = browser.opener();
        for (const char* p : {"youtube", "tiktok"}) {
            auto connected = social_connect(*world.state, p);
            EXPECT_TRUE(connected.ok()) << p << ": " << (connected.ok() ? "" : error_message(connected.error()));
            browser.join();
        }
    }

    // A new job for a video of `size` random bytes, saved in the store.
    Job make_job(Platform platform, std::size_t size, PostRequest request = {}, std::string extension = "mp4") {
        const int n = ++jobs;
        std::string path = world.folder / ("video" + std::to_string(n) + "." + extension);
        test_support::write_text(path, random_video(size, static_cast<unsigned>(n)));
        Job job{.id = "job-" + std::to_string(n),
                .account = platform == Platform::youtube ? "youtube:UCchannel1" : "tiktok:tt-open-1",
                .platform = platform,
                .file = path,
                .size = size,
                .modified = file_mtime_secs(path),
                .request = std::move(request),
                .created = world.waits.now,
                .updated = world.waits.now};
        save_upload_job(*world.state, job);
        return job;
    }
    std::string digest_of(const Job& job) { return sha256_hex(test_support::read_text(job.file)); }
    Job stored(const std::string& id) { return find_upload_job(*world.state, id).value(); }
};

// Carries the stored job through its routine once, as the runner does, and saves how it ended.
struct JobRun {
    std::shared_ptr<ControlChannel> control = std::make_shared<ControlChannel>();
    std::vector<JobView> views;
    std::mutex lock;

    Result<PostResult> operator()(SocialState& state, const std::string& id) {
        UploadContext context{.job = find_upload_job(state, id).value(),
                              .social = state,
                              .control = control,
                              .notify = [this](const JobView& v) {
                                  std::lock_guard hold(lock);
                                  views.push_back(v);
                              }};
        context.job.state = UploadState::uploading;
        report_upload_progress(context);
        auto result = context.job.platform == Platform::youtube ? upload_youtube(context) : upload_tiktok(context);
        if (result) {
            context.job.state = UploadState::done;
            context.job.sent = context.job.size;
            context.job.result = *result;
        } else if (result.error().kind == ErrorKind::paused) {
            context.job.state = UploadState::paused;
        } else if (result.error().kind == ErrorKind::cancelled) {
            context.job.state = UploadState::cancelled;
        } else {
            context.job.state = UploadState::failed;
            context.job.error = error_message(result.error());
        }
        report_upload_progress(context);
        return result;
    }
};

}  // namespace social_test

namespace social_test {

// One seeded run: chunk requests meet faults at random (never more than three in a row, so the
// retries of one request are never used up), and the program is stopped at random points after
// the platform kept a chunk, its state dropped and read again from its files, until the job is
// done. The platform must end up holding exactly the source, and no more bytes may have been sent
// than the file plus one chunk per fault or stop.
// Answers how many faults and stops it made, so the caller can see the runs were not all calm.
// `out`, when given, receives what the run came to.
inline int seeded_fault_run(UploadWorld& w, Platform platform, unsigned seed, std::size_t size,
                             std::uint64_t largest_chunk, upload_faults::FaultRun* out = nullptr) {
    SCOPED_TRACE("replay with seed " + std::to_string(seed));
    std::mutex lock;
    std::mt19937 rng(seed);
    int faults = 0, in_a_row = 0, stops = 0;
    std::shared_ptr<ControlChannel> live;
    auto plan = [&](int) {
        std::lock_guard hold(lock);
        if (in_a_row >= 3 || rng() % 10 >= 3) {
            in_a_row = 0;
            return sp::ChunkFault::none;
        }
        ++in_a_row;
        ++faults;
        static constexpr sp::ChunkFault kinds[] = {sp::ChunkFault::drop, sp::ChunkFault::keep_then_drop,
                                                   sp::ChunkFault::server_error, sp::ChunkFault::rate_limited};
        return kinds[rng() % 4];
    };
    auto maybe_stop = [&] {
        std::lock_guard hold(lock);
        if (live && rng() % 3 == 0) {
            live->send(UploadControl::pause);
            ++stops;
        }
    };
    const bool yt = platform == Platform::youtube;
    const std::size_t sessions_before = yt ? w.youtube.uploads().size() : w.tiktok.uploads().size();
    if (yt) {
        w.youtube.fault_plan = plan;
        w.youtube.after_chunk = [&](const sp::YouTubeUploads::Upload&) { maybe_stop(); };
    } else {
        w.tiktok.fault_plan = plan;
        w.tiktok.after_chunk = [&](const sp::TikTokUploads::Upload&) { maybe_stop(); };
    }
    Job job = w.make_job(platform, size, PostRequest{.title = "Run", .caption = "Seeded", .privacy = yt ? "public" : "PUBLIC_TO_EVERYONE"});
    bool done = false;
    for (int round = 0; round < 60 && !done; ++round) {
        JobRun run;
        {
            std::lock_guard hold(lock);
            live = run.control;
        }
        auto result = run(*w.world.state, job.id);
        {
            std::lock_guard hold(lock);
            live.reset();
        }
        done = result.ok();
        if (!done) {
            EXPECT_EQ(result.error(), AppError::paused()) << error_message(result.error());
            if (result.error() != AppError::paused()) break;
            w.world.restart();
        }
    }
    // The callbacks refer to this frame's locals.
    if (yt) {
        w.youtube.fault_plan = nullptr;
        w.youtube.after_chunk = nullptr;
    } else {
        w.tiktok.fault_plan = nullptr;
        w.tiktok.after_chunk = nullptr;
    }
    EXPECT_TRUE(done);
    if (!done) return faults + stops;
    Job stored = w.stored(job.id);
    EXPECT_EQ(stored.state, UploadState::done);
    EXPECT_EQ(stored.sent, stored.size);
    std::uint64_t bytes_in = 0;
    std::string digest;
    if (yt) {
        auto all = w.youtube.uploads();
        EXPECT_EQ(all.size(), sessions_before + 1) << "a restart began a second session";
        bytes_in = all.back().bytes_in;
        digest = all.back().sha256;
    } else {
        auto all = w.tiktok.uploads();
        EXPECT_EQ(all.size(), sessions_before + 1) << "a restart began a second upload";
        bytes_in = all.back().bytes_in;
        digest = all.back().sha256;
    }
    EXPECT_EQ(digest, w.digest_of(job));
    const std::uint64_t bound = size + static_cast<std::uint64_t>(faults + stops) * largest_chunk;
    EXPECT_LE(bytes_in, bound) << faults << " faults, " << stops << " stops";
    if (out != nullptr) {
        out->published = stored.state == UploadState::done;
        out->intact = digest == w.digest_of(job);
        out->beyond = bytes_in > bound ? static_cast<std::int64_t>((bytes_in - bound + largest_chunk - 1) / largest_chunk) : 0;
    }
    return faults + stops;
}

}  // namespace social_test

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

namespace social_test {

// The same kind of run with the upload in a program of its own (the test driver), killed with
// SIGKILL at random points after the platform kept a chunk and started again on the same folder,
// so nothing but what reached the files survives a kill.
// Answers how many times it killed the driver.
inline int seeded_kill_run(UploadWorld& w, Platform platform, unsigned seed, std::size_t size,
                            std::uint64_t largest_chunk) {
    SCOPED_TRACE("replay with seed " + std::to_string(seed));
    const std::string driver = std::string(MIRVANE_BIN_DIR) + "/mirvane-upload-driver";
    EXPECT_TRUE(std::filesystem::exists(driver)) << driver;
    std::mutex lock;
    std::mt19937 rng(seed);
    int faults = 0, in_a_row = 0, kills = 0;
    pid_t live = 0;
    auto plan = [&](int) {
        std::lock_guard hold(lock);
        if (in_a_row >= 3 || rng() % 10 >= 3) {
            in_a_row = 0;
            return sp::ChunkFault::none;
        }
        ++in_a_row;
        ++faults;
        return rng() % 2 == 0 ? sp::ChunkFault::drop : sp::ChunkFault::keep_then_drop;
    };
    auto maybe_kill = [&] {
        std::lock_guard hold(lock);
        if (live > 0 && rng() % 3 == 0) {
            ::kill(live, SIGKILL);
            ++kills;
        }
    };
    const bool yt = platform == Platform::youtube;
    const std::size_t sessions_before = yt ? w.youtube.uploads().size() : w.tiktok.uploads().size();
    if (yt) {
        w.youtube.fault_plan = plan;
        w.youtube.after_chunk = [&](const sp::YouTubeUploads::Upload&) { maybe_kill(); };
    } else {
        w.tiktok.fault_plan = plan;
        w.tiktok.after_chunk = [&](const sp::TikTokUploads::Upload&) { maybe_kill(); };
        w.tiktok.processing_polls = 0;
    }
    w.world.restart();
    Job job = w.make_job(platform, size, PostRequest{.title = "Kill", .privacy = yt ? "public" : "PUBLIC_TO_EVERYONE"});
    const std::string credentials = w.world.folder / "credentials.json";
    nlohmann::json secrets = nlohmann::json::object();
    for (const char* key : {"youtube:UCchannel1", "tiktok:tt-open-1"}) secrets[key] = w.world.keyring.get(key).value_or("");
    test_support::write_text(credentials, secrets.dump());
    std::vector<std::string> argv = {driver, w.world.folder / "data", job.id, credentials};
    for (const char* host : {"www.googleapis.com", "open.tiktokapis.com", sp::TikTokUploads::kUploadHost})
        argv.push_back(std::string(host) + "=" +
                       std::to_string(yt ? w.platforms.youtube.port() : w.platforms.tiktok.port()));
    bool done = false;
    for (int round = 0; round < 60 && !done; ++round) {
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        {
            std::lock_guard hold(lock);
            if (::posix_spawn(&pid, driver.c_str(), &actions, nullptr, raw.data(), environ) != 0) pid = 0;
            live = pid;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (pid == 0) break;
        // Waited for without reaping first, so a kill can never reach a reused process id.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        {
            std::lock_guard hold(lock);
            live = 0;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the driver ended the job without publishing it";
            done = WEXITSTATUS(status) == 0;
            if (!done) break;
        }
    }
    if (yt) {
        w.youtube.fault_plan = nullptr;
        w.youtube.after_chunk = nullptr;
    } else {
        w.tiktok.fault_plan = nullptr;
        w.tiktok.after_chunk = nullptr;
        w.tiktok.processing_polls = 2;
    }
    EXPECT_TRUE(done);
    if (!done) return kills;
    w.world.restart();
    Job stored = w.stored(job.id);
    EXPECT_EQ(stored.state, UploadState::done);
    std::uint64_t bytes_in = 0;
    std::string digest;
    if (yt) {
        auto all = w.youtube.uploads();
        EXPECT_EQ(all.size(), sessions_before + 1) << "a restart began a second session";
        bytes_in = all.back().bytes_in;
        digest = all.back().sha256;
    } else {
        auto all = w.tiktok.uploads();
        EXPECT_EQ(all.size(), sessions_before + 1) << "a restart began a second upload";
        bytes_in = all.back().bytes_in;
        digest = all.back().sha256;
    }
    EXPECT_EQ(digest, w.digest_of(job));
    EXPECT_LE(bytes_in, size + static_cast<std::uint64_t>(faults + kills) * largest_chunk)
        << faults << " faults, " << kills << " kills";
    return kills;
}

}  // namespace social_test
