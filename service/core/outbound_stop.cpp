// The stop of calls to other servers: libcurl asks its progress callback at least once a second,
// even while it waits for an answer, and a non-zero answer ends the transfer.
#include "core/outbound_stop.hpp"

#include <atomic>

namespace service {

namespace {
std::atomic<bool> stopping{false};

int stop_check(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stopping.load() ? 1 : 0; }
}  // namespace

void stop_outbound() { stopping = true; }

void end_on_stop(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stop_check);
}

}  // namespace service
