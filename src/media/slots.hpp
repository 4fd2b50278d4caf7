// The media-job slots: one process-wide limit on decoding runs of ffmpeg (PCM, waveform peaks,
// filmstrips), a third of the usable hardware threads kept within 2 to 4.
#pragma once

#include <asio/awaitable.hpp>

#include "core/semaphore.hpp"

namespace mirvane_lib::media {

unsigned media_slot_count(unsigned threads);
// Waits, first come first served, for a slot; the permit gives it back when destroyed.
asio::awaitable<AsyncSemaphore::Permit> acquire_media_slot();

}  // namespace mirvane_lib::media
