// A world for one platform's upload routine: the social world with the YouTube and TikTok accounts
// connected to their stand-ins, the stand-ins' upload routes, a video of random bytes, and a small
// runner that carries a job through the routine the way the real runner does (uploading, the
// routine, then done, paused or failed), so a test can pause it, restart the program's state from
// its files and run it again.
#pragma once

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "social/oauth.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/store.hpp"
#include "social/social_world.hpp"
#include "support/platforms/tiktok_upload.hpp"
#include "support/platforms/youtube_upload.hpp"
#include "driver_process.hpp"
#include "fault_run.hpp"
#include "routine_run.hpp"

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
        return run_routine_once(state, id, control, [this](const JobView& v) {
                   std::lock_guard hold(lock);
                   views.push_back(v);
               }).outcome;
    }
};

// The seeded faults and stops of one run, drawn from one generator in the order the stand-in's
// chunk requests and hooks ask for them, so that a seed replays the same run. Three chunk requests
// in ten meet a fault of `kinds`, never more than three in a row, so the retries of one request are
// never used up.
class SeededChunkFaults {
public:
    SeededChunkFaults(unsigned seed, std::vector<sp::ChunkFault> kinds) : rng_(seed), kinds_(std::move(kinds)) {}

    sp::ChunkFault next() {
        std::lock_guard hold(lock_);
        if (in_a_row_ >= 3 || rng_() % 10 >= 3) {
            in_a_row_ = 0;
            return sp::ChunkFault::none;
        }
        ++in_a_row_;
        ++faults_;
        return kinds_[rng_() % kinds_.size()];
    }
    // Whether to stop the program after a kept chunk: one time in three.
    bool stop_now() {
        std::lock_guard hold(lock_);
        return rng_() % 3 == 0;
    }
    int faults() {
        std::lock_guard hold(lock_);
        return faults_;
    }

private:
    std::mutex lock_;
    std::mt19937 rng_;
    std::vector<sp::ChunkFault> kinds_;
    int faults_ = 0, in_a_row_ = 0;
};

// The chunk hooks of the platform's stand-in for one run: `plan` decides each chunk request's
// fault and `after` is called after each kept chunk. Unhooked when the run's frame ends, since the
// hooks refer to it.
class ChunkHooks {
public:
    ChunkHooks(UploadWorld& w, Platform platform, std::function<sp::ChunkFault()> plan, std::function<void()> after)
        : w_(w), youtube_(platform == Platform::youtube) {
        auto planned = [plan = std::move(plan)](int) { return plan(); };
        if (youtube_) {
            w_.youtube.fault_plan = planned;
            w_.youtube.after_chunk = [after](const sp::YouTubeUploads::Upload&) { after(); };
        } else {
            w_.tiktok.fault_plan = planned;
            w_.tiktok.after_chunk = [after](const sp::TikTokUploads::Upload&) { after(); };
        }
    }
    ~ChunkHooks() {
        w_.youtube.fault_plan = nullptr;
        w_.youtube.after_chunk = nullptr;
        w_.tiktok.fault_plan = nullptr;
        w_.tiktok.after_chunk = nullptr;
    }
    ChunkHooks(const ChunkHooks&) = delete;
    ChunkHooks& operator=(const ChunkHooks&) = delete;

private:
    UploadWorld& w_;
    bool youtube_;
};

// What the platform's stand-in holds of its uploads that got any byte: how many there are, and of
// the last one every byte that arrived and the digest of the file it assembled. A session or
// publish id whose answer was lost never gets a byte, never becomes a video and is not counted.
struct HeldUploads {
    std::size_t count = 0;
    std::uint64_t bytes_in = 0;
    std::string sha256;
};
inline HeldUploads held_uploads(UploadWorld& w, Platform platform) {
    auto of = [](const auto& all) {
        HeldUploads held;
        for (const auto& up : all) {
            if (up.bytes_in == 0) continue;
            ++held.count;
            held.bytes_in = up.bytes_in;
            held.sha256 = up.sha256;
        }
        return held;
    };
    return platform == Platform::youtube ? of(w.youtube.uploads()) : of(w.tiktok.uploads());
}

// After a run that ended done: one upload more on the platform than `before`, holding exactly the
// source, with no more bytes in than the file and one chunk per fault or stop. Fills `out` when
// given.
inline void check_one_intact_upload(UploadWorld& w, Platform platform, const Job& job, const HeldUploads& before,
                                    std::uint64_t largest_chunk, int disturbances,
                                    upload_faults::FaultRun* out = nullptr) {
    Job stored = w.stored(job.id);
    EXPECT_EQ(stored.state, UploadState::done);
    EXPECT_EQ(stored.sent, stored.size);
    HeldUploads held = held_uploads(w, platform);
    EXPECT_EQ(held.count, before.count + 1) << "a restart began a second upload";
    EXPECT_EQ(held.sha256, w.digest_of(job));
    const std::uint64_t bound = job.size + static_cast<std::uint64_t>(disturbances) * largest_chunk;
    EXPECT_LE(held.bytes_in, bound) << disturbances << " faults and stops";
    if (out != nullptr) {
        out->published = stored.state == UploadState::done && held.count == before.count + 1;
        out->intact = held.sha256 == w.digest_of(job);
        out->beyond = held.bytes_in > bound
                          ? static_cast<std::int64_t>((held.bytes_in - bound + largest_chunk - 1) / largest_chunk)
                          : 0;
    }
}

inline PostRequest seeded_request(Platform platform, std::string title) {
    return PostRequest{.title = std::move(title), .caption = "Seeded",
                       .privacy = platform == Platform::youtube ? "public" : "PUBLIC_TO_EVERYONE"};
}

// One seeded run: chunk requests meet faults at random, and the program is stopped at random points
// after the platform kept a chunk, its state dropped and read again from its files, until the job
// is done. The platform must end up holding exactly the source, and no more bytes may have been
// sent than the file plus one chunk per fault or stop.
// Answers how many faults and stops it made, so the caller can see the runs were not all calm.
// `out`, when given, receives what the run came to.
inline int seeded_fault_run(UploadWorld& w, Platform platform, unsigned seed, std::size_t size,
                             std::uint64_t largest_chunk, upload_faults::FaultRun* out = nullptr) {
    SCOPED_TRACE("replay with seed " + std::to_string(seed));
    SeededChunkFaults faults(seed, {sp::ChunkFault::drop, sp::ChunkFault::keep_then_drop, sp::ChunkFault::server_error,
                                    sp::ChunkFault::rate_limited});
    std::mutex lock;
    std::shared_ptr<ControlChannel> live;
    int stops = 0;
    auto maybe_stop = [&] {
        std::lock_guard hold(lock);
        if (live && faults.stop_now()) {
            live->send(UploadControl::pause);
            ++stops;
        }
    };
    const HeldUploads before = held_uploads(w, platform);
    Job job = w.make_job(platform, size, seeded_request(platform, "Run"));
    bool done = false;
    {
        ChunkHooks hooks(w, platform, [&] { return faults.next(); }, maybe_stop);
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
    }
    EXPECT_TRUE(done);
    if (done) check_one_intact_upload(w, platform, job, before, largest_chunk, faults.faults() + stops, out);
    return faults.faults() + stops;
}

// The same kind of run with the upload in a program of its own (the test driver), killed with
// SIGKILL at random points after the platform kept a chunk, and by the clock when `times` is
// given, and started again on the same folder, so nothing but what reached the files survives a
// kill. The insert (YouTube) or init (TikTok) and the chunk that completes the video may lose
// their answers too. Answers how many times the driver was killed; `out`, when given, receives
// what the run came to.
inline int seeded_kill_run(UploadWorld& w, Platform platform, unsigned seed, std::size_t size,
                            std::uint64_t largest_chunk, upload_faults::FaultRun* out = nullptr,
                            upload_faults::KillTimes* times = nullptr) {
    SCOPED_TRACE("replay with seed " + std::to_string(seed));
    EXPECT_TRUE(std::filesystem::exists(DriverProcess::path())) << DriverProcess::path();
    SeededChunkFaults faults(seed, {sp::ChunkFault::drop, sp::ChunkFault::keep_then_drop});
    const bool yt = platform == Platform::youtube;
    std::mt19937 lost(seed);
    const int lost_first = static_cast<int>(lost() % 2), lost_last = static_cast<int>(lost() % 2);
    if (yt) {
        w.youtube.lose_insert_answers = lost_first;
        w.youtube.lose_video_answers = lost_last;
    } else {
        w.tiktok.lose_init_answers = lost_first;
    }
    // The driver waits for real, so processing is over at the first look.
    if (!yt) w.tiktok.processing_polls = 0;
    w.world.restart();
    const HeldUploads before = held_uploads(w, platform);
    Job job = w.make_job(platform, size, seeded_request(platform, "Kill"));
    const std::string credentials = w.world.folder / "credentials.json";
    nlohmann::json secrets = nlohmann::json::object();
    for (const char* key : {"youtube:UCchannel1", "tiktok:tt-open-1"}) secrets[key] = w.world.keyring.get(key).value_or("");
    test_support::write_text(credentials, secrets.dump());
    std::vector<std::string> args = {w.world.folder / "data", job.id, credentials};
    for (const char* host : {"www.googleapis.com", "open.tiktokapis.com", sp::TikTokUploads::kUploadHost})
        args.push_back(std::string(host) + "=" + std::to_string(yt ? w.platforms.youtube.port() : w.platforms.tiktok.port()));
    DriverProcess driver(args);
    std::atomic<int> kills{0};
    bool done = false;
    {
        ChunkHooks hooks(w, platform, [&] { return faults.next(); }, [&] { driver.kill_if([&] { return faults.stop_now(); }); });
        for (int round = 0; round < 60 && !done; ++round) {
            DriverProcess::End end = driver.run(times != nullptr ? times->next() : std::nullopt);
            if (end == DriverProcess::End::not_started) break;
            if (end == DriverProcess::End::killed) {
                ++kills;
                continue;
            }
            EXPECT_EQ(end, DriverProcess::End::done) << "the driver ended the job without publishing it";
            done = end == DriverProcess::End::done;
            if (!done) break;
        }
    }
    if (!yt) w.tiktok.processing_polls = 2;
    w.youtube.lose_insert_answers = 0;
    w.youtube.lose_video_answers = 0;
    w.tiktok.lose_init_answers = 0;
    EXPECT_TRUE(done);
    if (!done) return kills;
    w.world.restart();
    check_one_intact_upload(w, platform, job, before, largest_chunk, faults.faults() + kills, out);
    return kills;
}

}  // namespace social_test
