/*
 * Checks sound decoding from three sides: the ffmpeg arguments built from a request, the semaphore
 * that limits media work, and real decodes of small generated files. The argument and semaphore
 * tests need no media files, while the Pcm fixture makes its files once for the suite and hands
 * them to the decoding tests. Where a decode must misbehave or be counted, program lookup is
 * pointed at a folder holding a scripted ffmpeg. The last test ties the parts together by running
 * waveforms, PCM decodes and a filmstrip at once and checking that they share one limit.
 */
#include "media/pcm.hpp"

#include "media/slots.hpp"

#include <algorithm>

#include <asio/experimental/awaitable_operators.hpp>

#include "media/filmstrip.hpp"
#include "media/waveform.hpp"
#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

// Out-of-range values are moved to the nearest limit: a rate of 100 becomes 4000 and 200000
// becomes 96000, 6 channels become 2 and 0 become 1. A duration that is missing, zero, negative or
// above an hour turns into 3600 seconds. A start of 0 leaves out -ss, while 1.25 puts it before
// -i, where ffmpeg seeks in the input.
TEST(PcmSettings, ClampInsteadOfRefusing) {
    using V = std::vector<std::string>;
    struct Case { PcmRequest request; V args; };
    const Case cases[] = {
        {{.path = "", .sample_rate = 100}, V{"-v", "error", "-i", "/in", "-vn", "-ac", "1", "-ar", "4000", "-t", "3600.0000", "-f", "f32le", "-"}},
        {{.path = "", .sample_rate = 200000, .channels = 6u}, V{"-v", "error", "-i", "/in", "-vn", "-ac", "2", "-ar", "96000", "-t", "3600.0000", "-f", "f32le", "-"}},
        {{.path = "", .sample_rate = 48000, .start = 1.25, .duration = 0.0, .channels = 0u},
         V{"-v", "error", "-ss", "1.2500", "-i", "/in", "-vn", "-ac", "1", "-ar", "48000", "-t", "3600.0000", "-f", "f32le", "-"}},
        {{.path = "", .sample_rate = 8000, .start = 0.0, .duration = 7200.0}, V{"-v", "error", "-i", "/in", "-vn", "-ac", "1", "-ar", "8000", "-t", "3600.0000", "-f", "f32le", "-"}},
        {{.path = "", .sample_rate = 8000, .duration = -3.0}, V{"-v", "error", "-i", "/in", "-vn", "-ac", "1", "-ar", "8000", "-t", "3600.0000", "-f", "f32le", "-"}},
        {{.path = "", .sample_rate = 8000, .duration = 12.5}, V{"-v", "error", "-i", "/in", "-vn", "-ac", "1", "-ar", "8000", "-t", "12.5000", "-f", "f32le", "-"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pcm_args("/in", pcm_settings(c.request)), c.args);
}

// A third is rounded down and then held between 2 and 4: 11 threads give 3, 1 thread gives 0 and
// is raised to 2, and 64 give 21 and are cut to 4.
TEST(MediaSlots, AThirdOfTheThreadsWithinTwoToFour) {
    struct Case { unsigned threads, slots; };
    for (auto c : {Case{1, 2}, Case{8, 2}, Case{9, 3}, Case{11, 3}, Case{12, 4}, Case{64, 4}})
        EXPECT_EQ(media_slot_count(c.threads), c.slots) << c.threads;
}

TEST(MediaSlots, HoldersBeyondTheLimitWaitInOrder) {
    asio::io_context io;
    AsyncSemaphore slots(2);
    std::vector<int> got;
    // Sized before the coroutines start, so that held[i] stays valid while they are suspended.
    std::vector<AsyncSemaphore::Permit> held(4);
    // The index is captured by value because the loop has moved on by the time a coroutine first
    // runs, which is in the poll below.
    for (int i = 0; i < 4; ++i)
        asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
            held[i] = co_await slots.acquire();
            got.push_back(i);
        }, asio::detached);
    // poll runs what is ready and returns, so the two coroutines still waiting for a permit do not
    // block the test.
    io.poll();
    EXPECT_EQ(got, (std::vector<int>{0, 1}));
    // The second permit is given back first, to show that the longest waiter gets whichever slot
    // comes free. Its coroutine resumes in the next poll.
    held[1].reset();
    io.poll();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    held[0].reset();
    io.poll();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
    held[2].reset();
    held[3].reset();
    EXPECT_EQ(slots.available(), 2u);
}

TEST(MediaSlots, ACancelledWaiterLeavesTheQueue) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    AsyncSemaphore slots(1);
    // The optional lets the test end the permit's life at a chosen moment, after the event loop
    // has finished.
    auto first = std::make_optional<AsyncSemaphore::Permit>();
    bool timed_out = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        *first = co_await slots.acquire();
        asio::steady_timer t(io, std::chrono::milliseconds(10));
        // The coroutine already holds the one permit, so this acquire cannot succeed and the timer
        // has to win. The operator then cancels the acquire and waits for it to finish; index 1
        // stands for the timer.
        auto r = co_await (slots.acquire() || t.async_wait(asio::use_awaitable));
        timed_out = r.index() == 1;
    }, asio::detached);
    io.run();
    EXPECT_TRUE(timed_out);
    first.reset();
    // A cancelled waiter still in the queue would be handed the released permit, and the count
    // would stay at 0.
    EXPECT_EQ(slots.available(), 1u);
}

class Pcm : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share these files and must not
    // change them. The runtime below is made anew for each test.
    static void SetUpTestSuite() {
        dir = new TempDir;
        make_wav(*dir / "tone.wav", 1, 8000);
        make_silent_video(*dir / "mute.mp4");
        make_png(*dir / "still.png");
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
    Runtime runtime{2};
};
TempDir* Pcm::dir = nullptr;

// A sample is a 32-bit float, so the size is rate x seconds x channels x 4. The tone lasts one
// second: starting at 0.5 with a rate of 4000 leaves 2000 samples, or 8000 bytes.
TEST_F(Pcm, ByteCountsFollowRateChannelsAndSpan) {
    auto state = state_in(dir->path());
    struct Case { PcmRequest request; std::size_t bytes; };
    const Case cases[] = {
        {{.path = *dir / "tone.wav", .sample_rate = 8000}, 8000 * 4},
        {{.path = *dir / "tone.wav", .sample_rate = 8000, .channels = 2u}, 8000 * 8},
        {{.path = *dir / "tone.wav", .sample_rate = 4000, .start = 0.5}, 2000 * 4},
        {{.path = *dir / "tone.wav", .sample_rate = 8000, .duration = 0.25}, 2000 * 4},
    };
    for (const auto& c : cases) {
        auto r = run(runtime, decode_pcm(*state, c.request));
        ASSERT_TRUE(r.ok()) << error_message(r.error());
        EXPECT_EQ(r->size(), c.bytes);
    }
}

// A readable file without a sound stream gives an engine error, while a file outside the state's
// folder is refused with a different one.
TEST_F(Pcm, NoSoundIsAnError) {
    auto state = state_in(dir->path());
    auto r = run(runtime, decode_pcm(*state, {.path = *dir / "mute.mp4", .sample_rate = 8000}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_message(r.error()), "The video engine stopped: couldn't read the sound");
    auto outside = run(runtime, decode_pcm(*state, {.path = "/etc/hostname", .sample_rate = 8000}));
    EXPECT_EQ(outside.error(), AppError::path_not_allowed());
}

TEST_F(Pcm, AnIncompleteLastFrameIsDropped) {
    auto state = state_in(dir->path());
    TempDir stand_ins;
    write_script(stand_ins / "ffmpeg", "head -c 20 /dev/zero; exit 1");  // two and a half stereo frames
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    // The script writes 20 bytes and a stereo frame takes 8, so two whole frames, 16 bytes,
    // remain. The decode succeeds although the script exits with 1, since sound had already
    // arrived.
    auto r = run(runtime, decode_pcm(*state, {.path = *dir / "tone.wav", .sample_rate = 8000, .channels = 2u}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 16u);
}

namespace {

// Reduces results of different types to a bool, so that waveform, PCM and filmstrip jobs fit into
// one vector.
template <class T>
asio::awaitable<bool> ok(asio::awaitable<Result<T>> task) {
    auto r = co_await std::move(task);
    co_return r.ok();
}

}  // namespace

TEST_F(Pcm, DecodingCommandsTogetherNeverRunMoreThanTheMediaSlots) {
    TempDir root;
    auto state = state_in(root.path());
    const unsigned slots = media_slot_count(usable_threads());
    // Different files, so that no waveform finds another's result in the cache.
    for (unsigned i = 0; i < slots; ++i) {
        write_file(root / ("w" + std::to_string(i) + ".wav"), read_file(*dir / "tone.wav") + std::string(i + 1, '\0'));
    }
    fs::copy_file(*dir / "still.png", root / "still.png");
    TempDir stand_ins;
    write_counting_stand_in(stand_ins.path(), "ffmpeg", slots);
    // Lookup now goes to this folder, so the real ffprobe has to be linked in. Its runs are not
    // counted.
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    // slots waveforms, slots PCM decodes and a filmstrip of 2 x slots frames (one run each),
    // all asked for at once.
    auto failures = run(runtime, [&]() -> asio::awaitable<int> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<Spawned<bool>> jobs;
        // Each job gets a strand of its own, so that different jobs can run in parallel on the
        // runtime's threads.
        for (unsigned i = 0; i < slots; ++i) {
            std::string wav = root / ("w" + std::to_string(i) + ".wav");
            jobs.push_back(spawn_task(asio::make_strand(ex), ok(waveform(runtime, *state, wav, 10))));
            PcmRequest request{.path = wav, .sample_rate = 8000};
            jobs.push_back(spawn_task(asio::make_strand(ex), ok(decode_pcm(*state, request))));
        }
        jobs.push_back(spawn_task(asio::make_strand(ex), ok(filmstrip(runtime, *state, root / "still.png", 2 * slots, 24))));
        int failed = 0;
        // A job that ended without delivering a value counts as failed too.
        for (auto& j : jobs)
            if (!(co_await j.get()).value_or(false)) ++failed;
        co_return failed;
    }(), std::chrono::seconds(240));
    EXPECT_EQ(failures, 0);
    auto counts = noted_counts(stand_ins.path(), "ffmpeg");
    // There are slots + slots + 2 x slots runs, and each leaves two notes. With 2 slots that is 8
    // runs and 16 notes.
    EXPECT_EQ(counts.size(), 2 * 4 * slots);
    // Equality checks both sides: the limit was not exceeded, and the jobs really did fill it.
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), static_cast<int>(slots));
}
