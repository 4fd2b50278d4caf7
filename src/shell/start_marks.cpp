/*
 * Keeps one process-wide list of named times behind a mutex, where the first time recorded for a
 * name stands; readers get a copy made under the lock. Without the test-seams macro no list exists
 * and both functions are empty.
 */
#include "shell/start_marks.hpp"

#ifdef MIRVANE_TEST_SEAMS
#include <mutex>

#include <glib.h>
#endif

namespace mirvane_lib::shell {

#ifdef MIRVANE_TEST_SEAMS

namespace {

struct Marks {
    std::mutex lock;
    std::vector<std::pair<std::string, double>> list;
};

Marks& marks() {
    static Marks m;
    return m;
}

}  // namespace

void mark_start(std::string_view what, std::string_view detail) {
    // Read before taking the lock, so waiting for another thread doesn't shift the time.
    // Microseconds become fractional milliseconds: 1500 gives 1.5.
    double at = static_cast<double>(g_get_real_time()) / 1000.0;
    std::string name(what);
    if (!detail.empty()) name.append(" ").append(detail);
    Marks& m = marks();
    std::lock_guard guard(m.lock);
    // A few dozen names at most: a look through the list is cheaper than a map.
    for (const auto& [seen, _] : m.list)
        if (seen == name) return;
    m.list.emplace_back(std::move(name), at);
}

std::vector<std::pair<std::string, double>> start_marks() {
    Marks& m = marks();
    std::lock_guard guard(m.lock);
    return m.list;
}

#else

void mark_start(std::string_view, std::string_view) {}
std::vector<std::pair<std::string, double>> start_marks() { return {}; }

#endif

}  // namespace mirvane_lib::shell
