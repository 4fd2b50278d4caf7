/*
 * Follows cancellable jobs from registration to removal. job_register puts an entry in the
 * registry under an id and returns a guard, job_cancel signals the newest job with that id, and
 * the end of the guard takes its entry away. The JobWait tests suspend coroutines on a Runtime
 * with several threads until that signal arrives, and the last test destroys a runtime while a job
 * is still suspended on it.
 */
#include <chrono>
#include <future>
#include <thread>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "core/jobs.hpp"
#include "core/runtime.hpp"
#include "support/wait.hpp"

using namespace mirvane_lib;
using namespace std::chrono_literals;

namespace {

TEST(JobRegistry, CancelAnswersWhetherARunningJobHeardIt) {
    JobRegistry jobs;
    EXPECT_FALSE(job_cancel(jobs, "x")) << "never registered";
    {
        // The inner block ends the guard's life, so the checks after it see a finished job.
        JobGuard guard = job_register(jobs, "export:1");
        EXPECT_FALSE(guard.cancelled());
        EXPECT_TRUE(job_cancel(jobs, "export:1"));
        EXPECT_TRUE(job_cancel(jobs, "export:1")) << "a second cancel of the same running job";
        EXPECT_TRUE(guard.cancelled());
        EXPECT_FALSE(job_cancel(jobs, "Export:1")) << "ids compare exactly";
    }
    EXPECT_FALSE(job_cancel(jobs, "export:1")) << "the job has finished";
    EXPECT_TRUE(jobs.jobs.empty());
}

TEST(JobRegistry, ReplacedJobIsCancelledAndLeavesItsSuccessorAlone) {
    JobRegistry jobs;
    // Held by pointer so the older guard can be destroyed first; two plain locals would go in the
    // opposite order.
    auto first = std::make_unique<JobGuard>(job_register(jobs, "proxy:a"));
    JobGuard second = job_register(jobs, "proxy:a");
    EXPECT_TRUE(first->cancelled()) << "registering the id again tells the older job to stop";
    EXPECT_FALSE(second.cancelled());
    first.reset();  // the replaced job finishes after its successor registered
    EXPECT_FALSE(second.cancelled()) << "the successor's signal is not closed";
    // Removing by id alone would fail here, because both jobs used "proxy:a" and the entry now
    // belongs to the second.
    EXPECT_EQ(jobs.jobs.size(), 1u) << "the successor's entry stays";
    EXPECT_TRUE(job_cancel(jobs, "proxy:a")) << "cancel reaches the newest job";
    EXPECT_TRUE(second.cancelled());
}

TEST(JobRegistry, MovedGuardFinishesOnce) {
    JobRegistry jobs;
    {
        JobGuard a = job_register(jobs, "download:t");
        // Both guards are destroyed at the end of the block, so the moved-from one must also leave
        // the registry alone.
        JobGuard b(std::move(a));
        EXPECT_EQ(jobs.jobs.size(), 1u);
        b.finish();
        EXPECT_TRUE(jobs.jobs.empty());
        b.finish();
    }
    EXPECT_TRUE(jobs.jobs.empty());
}

// Runs a coroutine on a runtime of several threads and waits for its answer.
template <class T>
T run_on(Runtime& rt, asio::awaitable<T> work) {
    // The completion handler holds a reference to this local, so the function must not return
    // before the handler has run.
    std::promise<T> done;
    asio::co_spawn(rt.io(), std::move(work), [&done](std::exception_ptr e, T value) {
        // An exception from the coroutine travels through the future and is thrown again by get()
        // on the test's thread.
        if (e) done.set_exception(e);
        else done.set_value(std::move(value));
    });
    auto future = done.get_future();
    if (future.wait_for(test_support::kWaitGuard) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        // Going back to the caller would destroy the promise while the coroutine might still
        // complete into it, so the process ends instead.
        std::abort();
    }
    return future.get();
}

TEST(JobWait, WakesWhenCancelIsAskedFromAnotherThread) {
    Runtime rt(4, 1);
    JobRegistry jobs;
    for (int round = 0; round < 50; ++round) {
        JobGuard guard = job_register(jobs, "export:" + std::to_string(round));
        std::thread canceller([&jobs, round] {
            // The delay grows from 0 to 1960 microseconds over the rounds, so the cancel can land
            // before, during or after the start of the wait.
            std::this_thread::sleep_for(std::chrono::microseconds(round * 40));
            EXPECT_TRUE(job_cancel(jobs, "export:" + std::to_string(round)));
        });
        // The coroutine reaches its captures through this temporary lambda, which lives until the
        // full expression ends. That is long enough only because run_on blocks until the coroutine
        // is done.
        bool woke = run_on(rt, [&guard]() -> asio::awaitable<bool> {
            co_await guard.wait_cancelled();
            co_return true;
        }());
        // The thread is joined while the guard is alive; once the entry was gone its job_cancel
        // would answer false.
        canceller.join();
        EXPECT_TRUE(woke);
        EXPECT_TRUE(guard.cancelled());
    }
}

TEST(JobWait, ReturnsAtOnceWhenAlreadyCancelledOrReplaced) {
    Runtime rt(2, 1);
    JobRegistry jobs;
    JobGuard old_job = job_register(jobs, "proxy:b");
    JobGuard new_job = job_register(jobs, "proxy:b");
    // The second registration has already cancelled old_job, so this wait starts after the signal
    // and must still see it.
    bool woke = run_on(rt, [&old_job]() -> asio::awaitable<bool> {
        co_await old_job.wait_cancelled();
        co_return true;
    }());
    EXPECT_TRUE(woke);
}

TEST(JobWait, LosingARaceToTheWorkIsHarmlessAndALaterCancelStillWakes) {
    using namespace asio::experimental::awaitable_operators;
    Runtime rt(4, 1);
    JobRegistry jobs;
    JobGuard guard = job_register(jobs, "download:r");
    // The work wins: the wait is dropped part-way.
    int winner = run_on(rt, [&guard]() -> asio::awaitable<int> {
        asio::steady_timer work(co_await asio::this_coro::executor, 5ms);
        // The index of the result names the winner: 0 for the cancel wait, 1 for the timer. The
        // loser is cancelled.
        auto r = co_await (guard.wait_cancelled() || work.async_wait(asio::use_awaitable));
        co_return static_cast<int>(r.index());
    }());
    EXPECT_EQ(winner, 1);
    // Abandoning the wait must not count as cancelling the job.
    EXPECT_FALSE(guard.cancelled());
    // Now the cancel wins against work that would take far longer than the test's time-out.
    std::thread canceller([&jobs] {
        std::this_thread::sleep_for(10ms);
        job_cancel(jobs, "download:r");
    });
    // The same guard is waited on a second time, so the dropped wait must not have used it up.
    winner = run_on(rt, [&guard]() -> asio::awaitable<int> {
        asio::steady_timer work(co_await asio::this_coro::executor, 1h);
        auto r = co_await (guard.wait_cancelled() || work.async_wait(asio::use_awaitable));
        co_return static_cast<int>(r.index());
    }());
    canceller.join();
    EXPECT_EQ(winner, 0);
}

TEST(JobRegistry, DroppedTaskLeavesNoEntryBehind) {
    JobRegistry jobs;
    // The registry is declared before the runtime and outlives it, because the guard inside the
    // task still needs it when the runtime goes.
    auto rt = std::make_unique<Runtime>(2, 1);
    std::promise<void> registered;
    asio::co_spawn(
        rt->io(),
        [&jobs, &registered]() -> asio::awaitable<void> {
            JobGuard guard = job_register(jobs, "export:dropped");
            // Signalled after registration, so the cancel from the test's thread can't arrive too
            // early.
            registered.set_value();
            asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
            // The task waits on the timer and not on its guard, so the cancel leaves it suspended
            // with its entry in place.
            co_await forever.async_wait(asio::use_awaitable);
        },
        asio::detached);
    ASSERT_EQ(registered.get_future().wait_for(test_support::kWaitGuard), std::future_status::ready);
    EXPECT_TRUE(job_cancel(jobs, "export:dropped"));
    // Destroying the runtime destroys the suspended task, and with it the job's guard.
    rt.reset();
    EXPECT_TRUE(jobs.jobs.empty());
    EXPECT_FALSE(job_cancel(jobs, "export:dropped"));
}

}  // namespace
