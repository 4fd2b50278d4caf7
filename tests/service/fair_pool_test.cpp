// The pool that serves waiting work one client address in turn: a flood from one address waits
// behind its own, and an address that asks seldom is served first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "server/fair_pool.hpp"
#include "support/wait.hpp"

namespace {

// A pool of one thread, held busy until released, so that what is submitted meanwhile queues.
struct HeldPool {
    web::FairPool pool{1, web::FairCaps{}};
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> ran;
    int done = 0;

    HeldPool() {
        pool.submit("hold", 0, [this] {
            std::unique_lock hold(lock);
            changed.wait(hold, [this] { return released; });
        }, [](web::FairPool::Outcome) {});
    }
    void submit(const std::string& address) {
        pool.submit(address, 64, [this, address] {
            std::lock_guard hold(lock);
            ran.push_back(address);
        }, [this](web::FairPool::Outcome outcome) {
            EXPECT_EQ(outcome, web::FairPool::Outcome::ran);
            std::lock_guard hold(lock);
            ++done;
            changed.notify_all();
        });
    }
    std::vector<std::string> release_and_wait(int jobs) {
        {
            std::lock_guard hold(lock);
            released = true;
        }
        changed.notify_all();
        std::unique_lock hold(lock);
        // A guard far beyond the microseconds this takes.
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return done == jobs; }));
        return ran;
    }
};

TEST(FairPool, AnAddressThatAsksSeldomIsServedBeforeAFloodThatCameFirst) {
    HeldPool held;
    for (int i = 0; i < 160; ++i) held.submit("flood");
    held.submit("newcomer");
    auto ran = held.release_and_wait(161);
    ASSERT_EQ(ran.size(), 161u);
    EXPECT_EQ(ran.front(), "newcomer");
}

TEST(FairPool, OfManyBusyAddressesTheOneThatAskedLeastGoesFirst) {
    HeldPool held;
    // Addresses that asked 40, 20, 10 and 5 times, each before the next.
    for (auto [address, count] : std::vector<std::pair<std::string, int>>{{"a", 40}, {"b", 20}, {"c", 10}, {"d", 5}})
        for (int i = 0; i < count; ++i) held.submit(address);
    auto ran = held.release_and_wait(75);
    ASSERT_EQ(ran.size(), 75u);
    // Each address's requests run before those of any address that asked more.
    std::vector<std::string> order;
    for (const auto& address : ran)
        if (order.empty() || order.back() != address) order.push_back(address);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST(FairPool, WorkWhoseClientHasGoneByItsTurnIsNotRun) {
    web::FairPool pool{1, web::FairCaps{}};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<web::FairPool::Outcome> outcomes;
    int ran = 0;
    for (bool wanted : {false, true})
        pool.submit("a", 0, [&] {
            std::lock_guard hold(lock);
            ++ran;
        }, [&](web::FairPool::Outcome outcome) {
            std::lock_guard hold(lock);
            outcomes.push_back(outcome);
            changed.notify_all();
        }, [wanted] { return wanted; });
    std::unique_lock hold(lock);
    // A guard far beyond the microseconds this takes.
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<web::FairPool::Outcome>{web::FairPool::Outcome::gone, web::FairPool::Outcome::ran}));
    EXPECT_EQ(ran, 1);
}

// A pool of one thread held busy by a clock the test moves; what else is submitted waits, and what
// each job is told is kept in order.
struct ClockedPool {
    using Told = std::vector<std::pair<std::string, web::FairPool::Outcome>>;
    service::SteadyClock clock;
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    Told told;
    int ran = 0;
    // Last, so that it is joined (its thread released first) while the rest still stands.
    web::FairPool pool;

    explicit ClockedPool(web::FairCaps caps) : pool(1, caps, clock) {
        pool.submit("hold", 0, [this] {
            std::unique_lock hold(lock);
            holding = true;
            changed.notify_all();
            changed.wait(hold, [this] { return released; });
        }, tell("hold"));
    }
    ~ClockedPool() { release(); }
    web::FairPool::Done tell(std::string name) {
        return [this, name](web::FairPool::Outcome outcome) {
            std::lock_guard hold(lock);
            told.emplace_back(name, outcome);
            changed.notify_all();
        };
    }
    void submit(const std::string& name) {
        pool.submit(name, 64, [this] {
            std::lock_guard hold(lock);
            ++ran;
        }, tell(name));
    }
    // A guard far beyond the microseconds each of these takes.
    bool wait_holding() {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [this] { return holding; });
    }
    bool wait_told(std::size_t count) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return told.size() >= count; });
    }
    Told outcomes() {
        std::lock_guard hold(lock);
        return told;
    }
    void release() {
        {
            std::lock_guard hold(lock);
            released = true;
        }
        changed.notify_all();
    }
};

// Work that waits past its deadline is told `late` at the deadline, by a clock the test moves,
// while the pool's only thread stays busy and nothing else is submitted: no thread takes a job and
// no submit comes to look at the queue.
TEST(FairPool, WorkIsToldItIsLateAtItsDeadlineWhileEveryThreadIsBusy) {
    using std::chrono::seconds;
    using Told = ClockedPool::Told;
    constexpr auto late = web::FairPool::Outcome::late;
    ClockedPool held{web::FairCaps{.wait = seconds(60)}};
    // The thread has its job: moving the clock from here on cannot make that one late.
    ASSERT_TRUE(held.wait_holding());

    held.submit("first");
    held.clock.advance(seconds(30));
    held.submit("second");
    // The first has waited 61 s, the second 31 s: only the first is due.
    held.clock.advance(seconds(31));
    ASSERT_TRUE(held.wait_told(1));
    EXPECT_EQ(held.outcomes(), (Told{{"first", late}}));
    // The second's deadline is kept too once the first has gone.
    held.clock.advance(seconds(30));
    ASSERT_TRUE(held.wait_told(2));
    EXPECT_EQ(held.outcomes(), (Told{{"first", late}, {"second", late}}));

    held.release();
    ASSERT_TRUE(held.wait_told(3));
    EXPECT_EQ(held.outcomes(), (Told{{"first", late}, {"second", late}, {"hold", web::FairPool::Outcome::ran}}));
    std::lock_guard hold(held.lock);
    EXPECT_EQ(held.ran, 0);
}

// Once nothing waits, the deadline's thread sleeps a whole wait from the clock's time, whatever
// left the queue and how: a deadline kept for a job that no longer waits would be due at once and
// for good, and the thread would spin on it. The clock is moved past every deadline the jobs had,
// and what the thread then sleeps until is read off the pool, not timed: a thread that spins asks
// again and again, with the clock still, to sleep until a moment already past.
struct LeftCase {
    const char* name;
    web::FairCaps caps;
    // What is submitted once the pool's thread holds its job (nothing: the held job alone, taken by
    // the thread); then what each job was told, by the time the deadlines have passed.
    std::vector<std::string> submitted;
    ClockedPool::Told told;
};

TEST(FairPool, WhatNoLongerWaitsLeavesNoDeadlineForTheDeadlineThreadToSpinOn) {
    using std::chrono::seconds;
    constexpr auto late = web::FairPool::Outcome::late;
    constexpr auto full = web::FairPool::Outcome::full;
    const LeftCase cases[] = {
        {"a job taken by a thread", web::FairCaps{.wait = seconds(60)}, {}, {}},
        // Room for two: the second of "a" gives way to "b", the rest wait until they are late.
        {"a job put out for room", web::FairCaps{.jobs = 2, .wait = seconds(60)}, {"a", "a", "b"},
         {{"a", full}, {"a", late}, {"b", late}}},
    };
    for (const auto& c : cases) {
        ClockedPool held{c.caps};
        ASSERT_TRUE(held.wait_holding()) << c.name;
        for (const auto& name : c.submitted) held.submit(name);
        auto moved_from = held.clock.now();
        auto before = held.pool.deadline_sleeps().count;
        held.clock.advance(c.caps.wait + seconds(1));
        // Whatever the thread asks from its first pass after the move is at least a whole wait
        // past where the clock was moved to; a thousand asks with the clock still is a spin.
        const auto asleep_from = moved_from + c.caps.wait + seconds(1) + c.caps.wait;
        ASSERT_TRUE(test_support::wait_until([&] {
            auto sleeps = held.pool.deadline_sleeps();
            return sleeps.until >= asleep_from || sleeps.count > before + 1000;
        }, "the deadline thread to sleep")) << c.name;
        auto sleeps = held.pool.deadline_sleeps();
        EXPECT_TRUE(sleeps.until >= asleep_from)
            << c.name << ": the deadline thread went to sleep " << sleeps.count - before
            << " times since the clock moved, the last until "
            << std::chrono::duration_cast<std::chrono::milliseconds>(held.clock.now() - sleeps.until).count()
            << " ms before now";
        ASSERT_TRUE(held.wait_told(c.told.size())) << c.name;
        EXPECT_EQ(held.outcomes(), c.told) << c.name;
    }
}

// While a job waits, the deadline's thread sleeps until that job's deadline, not a whole wait from
// whenever it last woke: woken halfway through the wait, it goes back to sleep until the moment
// the job was queued plus the wait (by the clock, read off the pool), not a half wait later.
TEST(FairPool, WhileAJobWaitsTheDeadlineThreadSleepsUntilItsDeadline) {
    using std::chrono::seconds;
    constexpr auto wait = seconds(60);
    ClockedPool held{web::FairCaps{.wait = wait}};
    ASSERT_TRUE(held.wait_holding());
    // Its first sleep, from before anything waited, is behind it; nothing wakes it until the move.
    ASSERT_TRUE(test_support::wait_until([&] { return held.pool.deadline_sleeps().count >= 1; },
                                         "the deadline thread's first sleep"));
    auto before = held.pool.deadline_sleeps().count;
    auto queued_from = held.clock.now();
    held.submit("first");
    auto queued_by = held.clock.now();
    held.clock.advance(seconds(30));
    ASSERT_TRUE(test_support::wait_until([&] { return held.pool.deadline_sleeps().count > before; },
                                         "the deadline thread to sleep again after the move"));
    auto until = held.pool.deadline_sleeps().until;
    EXPECT_TRUE(until >= queued_from + wait) << "it sleeps until before the job's deadline";
    EXPECT_TRUE(until <= queued_by + wait + std::chrono::milliseconds(1))
        << "it sleeps "
        << std::chrono::duration_cast<std::chrono::milliseconds>(until - (queued_by + wait)).count()
        << " ms past the job's deadline";
    // And the job is told at that deadline.
    held.clock.advance(seconds(31));
    ASSERT_TRUE(held.wait_told(1));
    EXPECT_EQ(held.outcomes(), (ClockedPool::Told{{"first", web::FairPool::Outcome::late}}));
}

// The pool's clock may read ahead of the machine's (a test moves it forward): the deadline's
// thread then sleeps until the machine's time at which the clock will read the deadline, not until
// the machine's clock reads it. With the clock a day ahead, a job is queued and the clock moved on
// to a tenth of a second short of its deadline: the job is told `late` by the machine's time alone,
// as nothing moves the clock again, the pool's only thread stays busy and nothing else is
// submitted. A thread that slept until the clock's reading would sleep a day.
TEST(FairPool, ADeadlineIsKeptByTheMachinesTimeWhileThePoolsClockReadsAhead) {
    using std::chrono::seconds;
    constexpr auto wait = seconds(60);
    ClockedPool held{web::FairCaps{.wait = wait}};
    ASSERT_TRUE(held.wait_holding());
    held.clock.advance(std::chrono::hours(24));
    held.submit("first");
    held.clock.advance(wait - std::chrono::milliseconds(100));
    ASSERT_TRUE(held.wait_told(1)) << "the job was not told it is late";
    EXPECT_EQ(held.outcomes(), (ClockedPool::Told{{"first", web::FairPool::Outcome::late}}));
}

// Work is told `late` with the pool's lock let go, as everything a job is told is: whoever is told
// may call on the pool again. While the job is being told, another thread asks the pool how much
// waits, and must have its answer before the telling ends; told under the lock, it would have it
// only after.
TEST(FairPool, WorkIsToldItIsLateWithThePoolFreeToAnswerMeanwhile) {
    using std::chrono::seconds;
    ClockedPool held{web::FairCaps{.wait = seconds(60)}};
    ASSERT_TRUE(held.wait_holding());
    std::thread asking;
    std::atomic<bool> answered{false};
    std::atomic<bool> told{false};
    bool answered_meanwhile = false;
    web::FairPool::Outcome outcome{};
    held.pool.submit("first", 64, [] {}, [&](web::FairPool::Outcome o) {
        outcome = o;
        asking = std::thread([&] {
            (void)held.pool.waiting();
            answered = true;
        });
        answered_meanwhile = test_support::wait_until([&] { return answered.load(); },
                                                      "the pool to answer while a job is told it is late");
        told = true;
    });
    // The pool's thread holds its job; only the deadline's thread can tell this one.
    held.clock.advance(seconds(61));
    ASSERT_TRUE(test_support::wait_until([&] { return told.load(); }, "the job to be told"));
    asking.join();
    EXPECT_EQ(outcome, web::FairPool::Outcome::late);
    EXPECT_TRUE(answered_meanwhile);
}

}  // namespace
