// The library's children that read a file (thumbnails, covers, music tags) are shut in to it: a
// playlist in a library folder that names a file elsewhere makes none of them open that file.
#include <functional>

#include "core/runtime.hpp"
#include "library/music.hpp"
#include "library/thumbs.hpp"
#include "media/confine.hpp"
#include "media/media_fixtures.hpp"

using namespace mirvane_lib;
using namespace media_test;

TEST(LibraryConfinedReaders, APlaylistInAFolderOpensNothingOutsideIt) {
    if (media::landlock_abi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    TempDir lib, away, cache;
    const std::string outside = away / "secret.ts";
    const std::string playlist = playlist_naming(lib.path(), outside);
    Runtime runtime{2};
    OpenWatch watch(outside);

    // Without confinement the playlist does lead a reader to the outside file.
    {
        Unconfined unconfined;
        (void)run(runtime, library::read_audio_metadata(playlist));
        ASSERT_TRUE(watch.opened()) << "the playlist no longer reaches the outside file: the test proves nothing";
    }

    auto thumbnail = [&](library::MediaKind kind, std::uint32_t height) {
        library::ThumbnailRequest request{.cache_dir = cache.path(), .path = playlist, .kind = kind, .height = height};
        auto made = run(runtime, library::library_thumbnail(runtime, request));
        // Whatever came of it, nothing empty is left to pass for a thumbnail.
        if (made && *made) {
            EXPECT_GT(fs::file_size(**made), 0u);
        }
    };
    struct Road {
        const char* name;
        std::function<void()> go;
    };
    const Road roads[] = {
        {"video thumbnail", [&] { thumbnail(library::MediaKind::video, 120); }},
        {"photo thumbnail", [&] { thumbnail(library::MediaKind::photo, 140); }},
        {"audio cover", [&] { thumbnail(library::MediaKind::audio, 160); }},
        {"cover art", [&] { (void)run(runtime, library::audio_cover_art(playlist, cache / "scratch.jpg")); }},
        {"music tags", [&] { (void)run(runtime, library::read_audio_metadata(playlist)); }},
    };
    for (const auto& road : roads) {
        road.go();
        EXPECT_FALSE(watch.opened()) << "the " << road.name << " read the file outside the library's folder";
    }
}
