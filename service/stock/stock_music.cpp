// Synthesis of the site's own music: deterministic, so every start serves the same bytes and the
// program's cache of a downloaded track stays right.
#include "stock/stock_music.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace service {

namespace {

// Samples per second, used both for timing the synthesis and for the WAV header, so pitch and
// duration stay right only while the two share it.
constexpr int kRate = 22050;

struct Recipe {
    const char* id;
    const char* title;
    const char* mood;
    const char* genre;
    int bpm;
    int seconds;
    std::vector<double> chord;  // frequencies in Hz
    double decay;               // how fast a plucked chord fades, per second
    bool kick;
};

// The rows are filled by position, so their order must match the fields of Recipe.
const std::vector<Recipe>& recipes() {
    static const std::vector<Recipe> list = {
        {"morning-haze", "Morning Haze", "calm", "ambient", 72, 6, {220.0, 277.18, 329.63, 415.30}, 0.8, false},
        {"slow-tide", "Slow Tide", "calm", "piano", 64, 6, {196.0, 246.94, 293.66}, 1.5, false},
        {"city-lights", "City Lights", "upbeat", "pop", 120, 5, {261.63, 329.63, 392.0}, 4.0, true},
        {"night-drive", "Night Drive", "dark", "electronic", 100, 5, {146.83, 174.61, 220.0}, 3.0, true},
        {"sunny-steps", "Sunny Steps", "happy", "acoustic", 110, 5, {293.66, 369.99, 440.0}, 5.0, true},
        {"heartbeat", "Heartbeat", "tense", "cinematic", 90, 5, {110.0, 130.81, 164.81}, 2.0, true},
        {"paper-kites", "Paper Kites", "playful", "folk", 128, 4, {349.23, 440.0, 523.25}, 6.0, true},
        {"open-sky", "Open Sky", "inspiring", "ambient", 84, 6, {261.63, 392.0, 493.88, 587.33}, 1.0, false},
    };
    return list;
}

// Low byte first, as WAV requires, whatever the machine's own byte order: 22050 (0x5622) becomes
// 22 56.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string wav_of(const std::vector<std::int16_t>& samples) {
    auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_size);
    out += "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 44 header bytes less 8, plus the
    // samples.
    put32(out, 36 + data_size);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    // Bytes per second: one channel of 2-byte samples.
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data_size);
    // The cast keeps the two's complement bits, so -1 is written as ff ff.
    for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::string synthesise(const Recipe& r) {
    const double two_pi = 2.0 * std::numbers::pi;
    const double beat = 60.0 / r.bpm;
    // City Lights, at 5 seconds, gives 110250 samples, or 220500 bytes of data.
    const std::size_t count = static_cast<std::size_t>(r.seconds) * kRate;
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / kRate;
        // Seconds since the last beat; at 120 bpm it runs from 0 up to 0.5 and starts again.
        double since = std::fmod(t, beat);
        double value = 0;
        for (double f : r.chord) value += std::sin(two_pi * f * t) / static_cast<double>(r.chord.size());
        // The sines run on t, so their phase carries across beats, while the fade restarts with
        // each beat and makes the chord sound plucked again.
        value *= 0.45 * std::exp(-r.decay * since);
        if (r.kick) {
            // A falling sine: the thump on each beat that gives the piece its tempo.
            double pitch = 50.0 + 70.0 * std::exp(-since * 30.0);
            value += 0.4 * std::sin(two_pi * pitch * since) * std::exp(-since * 12.0);
        }
        // Short fades at both ends, so the file starts and stops without a click.
        double edge = std::min({1.0, t / 0.02, (r.seconds - t) / 0.05});
        value = std::clamp(value * edge, -1.0, 1.0);
        // Chord and kick together peak at 0.85 at most, so samples stay within 27200 of zero,
        // inside the 16-bit range.
        samples[i] = static_cast<std::int16_t>(std::lround(value * 32000.0));
    }
    return wav_of(samples);
}

}  // namespace

const std::vector<OwnTrack>& own_music() {
    // The first call synthesises every track; later calls return the same list, which is never
    // changed.
    static const std::vector<OwnTrack> tracks = [] {
        std::vector<OwnTrack> out;
        for (const auto& r : recipes())
            out.push_back({r.id, r.title, r.mood, r.genre, r.bpm, r.seconds, synthesise(r)});
        return out;
    }();
    return tracks;
}

// The match is exact, and an unknown id gives null. The pointer stays valid until the program
// exits, because it points into the static list.
const OwnTrack* find_own_track(std::string_view id) {
    for (const auto& t : own_music())
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace service
