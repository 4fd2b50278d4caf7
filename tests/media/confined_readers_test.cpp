// The media engine's children that read a user's file are shut in to it: a playlist in the scope
// that names a file outside it makes none of them open that file.
#include <functional>

#include "media/confine.hpp"
#include "media/filmstrip.hpp"
#include "media/pcm.hpp"
#include "media/poster.hpp"
#include "media/proxy.hpp"
#include "media/waveform.hpp"
#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

TEST(ConfinedReaders, APlaylistInScopeOpensNothingOutsideIt) {
    if (landlock_abi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    TempDir root, away;
    auto state = state_in(root.path());
    const std::string outside = away / "secret.ts";
    const std::string playlist = playlist_naming(root.path(), outside);
    Runtime runtime{2};
    OpenWatch watch(outside);

    // Without confinement the playlist does lead a reader to the outside file.
    {
        Unconfined unconfined;
        PcmRequest request{.path = playlist, .sample_rate = 8000};
        (void)run(runtime, decode_pcm(*state, request));
        ASSERT_TRUE(watch.opened()) << "the playlist no longer reaches the outside file: the test proves nothing";
    }

    // Each road runs once: several keep what they made under the playlist's fingerprint.
    struct Road {
        const char* name;
        std::function<void()> go;
    };
    const Road roads[] = {
        {"poster", [&] { (void)run(runtime, poster_frame(runtime, *state, playlist, "video", 180, 0)); }},
        {"poster with hardware decoding",
         [&] { (void)run(runtime, poster_frame(runtime, *state, playlist, "video", 360, 3840 * 2160)); }},
        {"sound file's cover", [&] { (void)run(runtime, poster_frame(runtime, *state, playlist, "audio", 240, 0)); }},
        {"filmstrip", [&] { (void)run(runtime, filmstrip(runtime, *state, playlist, 4, 48)); }},
        {"waveform", [&] { (void)run(runtime, waveform(runtime, *state, playlist, 50)); }},
        {"PCM",
         [&] {
             PcmRequest request{.path = playlist, .sample_rate = 8000, .start = 0.5};
             (void)run(runtime, decode_pcm(*state, request));
         }},
        {"proxy", [&] { (void)run(runtime, make_proxy(runtime, *state, ProxyHooks{}, "a_1", playlist)); }},
    };
    for (const auto& road : roads) {
        road.go();
        EXPECT_FALSE(watch.opened()) << "the " << road.name << " read the file outside the scope";
    }
}
