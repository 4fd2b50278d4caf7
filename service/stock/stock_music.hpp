// The site's own small music library: a handful of short pieces that the service synthesises
// itself, each a chord plucked on every beat over a soft kick at its own tempo, so that the
// program's music list can find, preview and add music without any outside library or key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

struct OwnTrack {
    std::string id;  // also the file's name without ".wav"
    std::string title;
    std::string mood;   // one lower-case word, the first tag
    std::string genre;  // one lower-case word, the second tag
    int bpm;
    int seconds;
    std::string wav;  // the whole file: 16-bit mono PCM in a RIFF/WAVE container
};

inline constexpr const char* kOwnMusicAuthor = "Mirvane";

// Every track, synthesised on first use and kept for the life of the process.
const std::vector<OwnTrack>& own_music();
const OwnTrack* find_own_track(std::string_view id);

}  // namespace service
