// Shared by the media engine's tests: temporary folders, tiny lavfi fixtures made by ffmpeg, an
// application state rooted in a temporary folder, and a runner for coroutines with a time-out.
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "media/fingerprint.hpp"
#include "media/runner.hpp"
#include "media/spawned.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"
#include "support/wait.hpp"

namespace media_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "mirvane-media-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        // Canonical, so that paths compare equal to the scope's answers.
        path_ = fs::canonical(made).string();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string bin_dir() { return MIRVANE_BIN_DIR; }

// Runs a shell command line (fixtures only); fails the test when it does not succeed.
inline void sh(const std::string& line) {
    int rc = std::system(line.c_str());
    ASSERT_EQ(rc, 0) << line;
}

inline std::string sh_output(const std::string& line) {
    std::string out;
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

inline void ffmpeg_make(const std::string& args_and_output) {
    sh(bin_dir() + "/ffmpeg -nostdin -hide_banner -v error -y " + args_and_output);
}

// A 1-second 160x90 H.264 video at 25 fps with an AAC tone.
inline void make_video(const std::string& path, double seconds = 1, const std::string& size = "160x90") {
    ffmpeg_make("-f lavfi -i testsrc=s=" + size + ":r=25:d=" + std::to_string(seconds) +
                " -f lavfi -i sine=frequency=440:sample_rate=44100:d=" + std::to_string(seconds) +
                " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + path + "'");
}
inline void make_silent_video(const std::string& path, double seconds = 1) {
    ffmpeg_make("-f lavfi -i testsrc=s=160x90:r=25:d=" + std::to_string(seconds) +
                " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + path + "'");
}
// A mono WAV of `seconds` at 8000 Hz.
inline void make_wav(const std::string& path, double seconds = 1, int rate = 8000) {
    ffmpeg_make("-f lavfi -i sine=frequency=300:sample_rate=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                " -c:a pcm_s16le '" + path + "'");
}
inline void make_png(const std::string& path, const std::string& size = "64x48") {
    ffmpeg_make("-f lavfi -i color=c=red:s=" + size + ":d=0.04 -frames:v 1 '" + path + "'");
}
inline void make_mp3(const std::string& path) {
    ffmpeg_make("-f lavfi -i sine=frequency=500:sample_rate=44100:d=1 -c:a libmp3lame '" + path + "'");
}
// An MP3 with a PNG cover as its attached picture.
inline void make_mp3_with_cover(const std::string& path, const std::string& work_dir) {
    std::string cover = work_dir + "/cover-src.png";
    make_png(cover, "32x32");
    ffmpeg_make("-f lavfi -i sine=frequency=500:sample_rate=44100:d=1 -i '" + cover +
                "' -map 0:a -map 1:v -c:a libmp3lame -c:v png -disposition:v attached_pic -id3v2_version 3 '" + path +
                "'");
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stand-in program: a shell script with the given body.
inline void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

// An application state whose cache lives in `root` and whose scope allows everything under it.
inline std::shared_ptr<mirvane_lib::AppState> state_in(const std::string& root) {
    auto state = std::make_shared<mirvane_lib::AppState>();
    state->data_dir = root + "/data";
    state->cache_dir = root + "/cache";
    state->projects_dir = root + "/projects";
    fs::create_directories(state->data_dir);
    fs::create_directories(state->cache_dir);
    mirvane_lib::scope_add_root(state->scope, root);
    return state;
}

// Points the program's sidecar folder at stand-ins for the life of the object.
class SidecarFolder {
public:
    explicit SidecarFolder(const std::string& folder) { mirvane_lib::media::set_sidecar_folder_for_tests(folder); }
    ~SidecarFolder() { mirvane_lib::media::set_sidecar_folder_for_tests(std::nullopt); }
};

// Shell stand-ins start other programs, which a confined child may not: while this lives, children
// run unconfined, as on a kernel without Landlock.
class Unconfined {
public:
    Unconfined() { mirvane_lib::media::set_landlock_abi_for_tests(0); }
    ~Unconfined() { mirvane_lib::media::set_landlock_abi_for_tests(std::nullopt); }
};

// Notes every opening of one file, by any process, from the watch's start on. The kernel queues
// the note as the file is opened, so once a child has exited its openings are all there to read.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS) < 0)
            throw std::runtime_error("cannot watch " + path);
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    // Whether the file was opened or read since the watch began or since the last call.
    bool opened() {
        bool any = false;
        char buf[4096];
        while (::read(fd_, buf, sizeof buf) > 0) any = true;
        return any;
    }

private:
    int fd_;
};

// A file outside every scope and an HLS playlist inside `folder` that names it. Its first segment
// is carried in the playlist itself (a data: address): the start of a stream whose table names a
// picture and a sound but that holds only six tiny pictures, so that a reader looking for the
// sound's parameters goes on into the next segment, the outside file, and a reader kept from it
// still finds a short video. The outside file holds a picture and a sound. Answers the
// playlist's path.
inline std::string playlist_naming(const std::string& folder, const std::string& outside) {
    ffmpeg_make("-f lavfi -i testsrc2=s=64x36:r=10:d=2 -f lavfi -i sine=d=2 -c:v libx264 -preset ultrafast -c:a aac "
                "-f mpegts '" + outside + "'");
    const std::string stream = folder + "/stream.ts";
    ffmpeg_make("-f lavfi -i color=black:s=16x16:r=25 -itsoffset 5 -f lavfi -i sine=d=1 -frames:v 6 -c:v mpeg1video "
                "-q:v 31 -c:a mp2 -f mpegts '" + stream + "'");
    // Fourteen transport packets: short enough for the playlist reader's 4096-byte line, and a
    // length that leaves base64 padding, where decoding stops before the ".ts" that follows.
    const std::string segment = folder + "/segment.ts";
    write_file(segment, read_file(stream).substr(0, 14 * 188));
    std::string encoded = sh_output("base64 -w0 '" + segment + "'");
    fs::remove(stream);
    fs::remove(segment);
    // A segment's name must end in a known extension.
    const std::string playlist = folder + "/list.m3u8";
    write_file(playlist, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n"
                         "data:video/mp2t;base64," + encoded + ".ts\n#EXTINF:2.0,\n" + outside + "\n#EXT-X-ENDLIST\n");
    return playlist;
}

// Runs `task` on a strand of `runtime` and answers its result; fails the test after `limit`.
template <class T>
T run(mirvane_lib::Runtime& runtime, asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The answer travels in an optional: use_future needs a default-constructible value.
    auto future = asio::co_spawn(asio::make_strand(runtime.io()), mirvane_lib::media::as_optional(std::move(task)),
                                 asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        std::abort();  // a hung coroutine cannot be abandoned safely
    }
    return std::move(*future.get());
}

// Waits until `pred` holds; fails after `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = test_support::kWaitGuard) {
    return test_support::wait_until(pred, "the condition checked by the line below", limit);
}

inline std::string file_fingerprint_hex(const std::string& path) {
    return mirvane_lib::media::file_fingerprint(path).value().hex;
}

inline bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A stand-in for the real `program` (ffmpeg or ffprobe) in `folder`, which notes how many
// stand-ins run when it goes on and again a moment later, then runs the real program. Until
// `limit` of them have once run at the same time (or a minute has gone by), each waits for that
// to happen; from then on none waits. A bound that is kept thus shows as a peak of exactly
// `limit` whatever the timing; a broken one shows as a higher peak.
inline void write_counting_stand_in(const std::string& folder, const std::string& program, unsigned limit) {
    const std::string running = folder + "/running-" + program;
    const std::string noted = folder + "/peaks-" + program;
    const std::string reached = folder + "/reached-" + program;
    fs::create_directories(running);
    const std::string count = "$(ls '" + running + "' | wc -l)";
    write_script(folder + "/" + program,
                 "touch '" + running + "/'$$\n"
                 "i=0\n"
                 "while n=" + count + "; [ $n -lt " + std::to_string(limit) + " ] && [ ! -e '" + reached +
                     "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                 "[ $n -ge " + std::to_string(limit) + " ] && touch '" + reached + "'\n"
                 "echo $n >> '" + noted + "'\n"
                 "sleep 0.1\n"
                 "echo " + count + " >> '" + noted + "'\n"
                 "rm -f '" + running + "/'$$\n"
                 "exec '" + bin_dir() + "/" + program + "' \"$@\"");
}

// Every count the counting stand-ins of `program` in `folder` noted.
inline std::vector<int> noted_counts(const std::string& folder, const std::string& program) {
    std::vector<int> counts;
    std::istringstream in(read_file(folder + "/peaks-" + program));
    for (int n; in >> n;) counts.push_back(n);
    return counts;
}

// The member names of a JSON object, in their order.
template <class Json>
std::vector<std::string> member_names(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

}  // namespace media_test
