/*
 * Starts the threads that drive the io_context beside two thread pools, and shuts all of them down
 * in one place.
 */
#include "core/runtime.hpp"

#include <sched.h>

namespace mirvane_lib {

unsigned usable_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : hw;
}

Runtime::Runtime(unsigned threads, unsigned blocking_threads, unsigned network_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads),
      network_(network_threads == 0 ? 1 : network_threads) {
    if (threads == 0) threads = usable_threads();
    // The work guard already exists here; without it run() would return at once for lack of work.
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

// Must not run on one of the workers, since a thread cannot join itself.
void Runtime::stop() {
    guard_.reset();
    io_.stop();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    workers_.clear();
    blocking_.stop();
    blocking_.join();
    network_.stop();
    network_.join();
}

}  // namespace mirvane_lib
