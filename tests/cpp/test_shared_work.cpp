/*
 * Drives zelkor::share_work with a fake host lock and checks that slices run exactly once, which
 * threads run them, how failures reach the caller and that the lock is held again afterwards. The
 * lock or counter under test travels as the state pointer of a zelkor::Interruption, and the
 * threaded tests count in atomics because slices run at the same time. Slices sleep for a
 * millisecond so that the work lasts long enough for a check to fall due. The counters are read
 * once share_work has returned or thrown.
 */
#include "clustering/shared_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

/// A stand-in for the host's lock: records who holds it and what happened
/// while it was given up.
struct FakeHostLock {
    // True from the start, since share_work is entered with the lock held.
    std::atomic<bool> held{true};
    std::atomic<int> releases{0};
    std::atomic<int> checks{0};
    std::atomic<int> checks_without_lock{0};
    int throw_at_check = -1;  //!< the check (from 1) that throws; -1 for none

    // The cast needs a state pointer to a FakeHostLock, which interruption() supplies as `this`.
    static void release(void* state) {
        auto& lock = *static_cast<FakeHostLock*>(state);
        lock.held = false;
        ++lock.releases;
    }
    static void reacquire(void* state) { static_cast<FakeHostLock*>(state)->held = true; }
    static void check(void* state) {
        auto& lock = *static_cast<FakeHostLock*>(state);
        // Recorded before the possible throw, so a check made without the lock counts even if it
        // then throws.
        if (!lock.held)
            ++lock.checks_without_lock;
        // The count is raised before the comparison: 1 makes the very first check throw, and -1
        // never matches.
        if (++lock.checks == lock.throw_at_check)
            throw std::runtime_error("interrupted");
    }

    // The result points to this lock, which must outlive the share_work call.
    zelkor::Interruption interruption(std::size_t threads) {
        return zelkor::Interruption{check, this, threads, zelkor::HostLock{release, reacquire}};
    }
};

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

TEST(SharedWork, RunsEverySliceOnceOnAnyThreadCountWithTheLockGivenUp) {
    for (const std::size_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        FakeHostLock lock;
        // Enough slices that the calling thread works for several check intervals.
        std::vector<std::atomic<int>> runs(300);
        std::atomic<int> runs_with_lock{0};  // slices the calling thread ran holding the lock
        // Sized at construction because atomics can be neither copied nor moved; each starts at 0.
        std::vector<std::atomic<int>> slices_of_thread(threads);
        zelkor::share_work(runs.size(), lock.interruption(threads), [&](std::size_t slice, std::size_t thread) {
            if (thread == 0 && lock.held)
                ++runs_with_lock;  // workers never need it
            ++runs[slice];
            // at() throws on a thread number of `threads` or more.
            ++slices_of_thread.at(thread);
            pause_briefly();  // long enough that the calling thread checks in between
        });
        for (const auto& count : runs)
            EXPECT_EQ(count, 1);
        EXPECT_EQ(runs_with_lock, 0);
        EXPECT_TRUE(lock.held);
        // Even eight threads need at least 300 / 8 = 37.5 ms for the sleeps.
        EXPECT_GT(lock.checks, 0);
        EXPECT_EQ(lock.checks_without_lock, 0);
    }
}

/// Starts the first `allowed` threads and refuses the others, as the system
/// does when it runs out of threads or of address space for their stacks.
struct RefusingThreadStarter {
    std::size_t allowed;
    // A pointer, so that the const call operator can count and copies of the starter share one
    // total.
    std::size_t* attempts;

    template <class Work>
    std::thread operator()(Work&& work) const {
        // Refused calls count too: with allowed = 1 the first call sees 0 and starts, the second
        // sees 1 and throws, leaving 2.
        if ((*attempts)++ >= allowed) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::forward<Work>(work));
    }
};

TEST(SharedWork, ThreadsThatCannotStartLeaveTheirSlicesToTheOthers) {
    constexpr std::size_t threads = 4;
    for (const std::size_t allowed : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(allowed) + " workers started");
        FakeHostLock lock;
        std::vector<std::atomic<int>> runs(100);
        std::vector<std::atomic<int>> slices_of_thread(threads);
        std::size_t attempts = 0;
        zelkor::share_work(
            runs.size(), lock.interruption(threads),
            [&](std::size_t slice, std::size_t thread) {
                ++runs[slice];
                ++slices_of_thread.at(thread);
                pause_briefly();
            },
            RefusingThreadStarter{allowed, &attempts});
        for (const auto& count : runs)
            EXPECT_EQ(count, 1);
        // Thread 0 is the caller and started workers follow from 1, so with allowed = 1 threads 2
        // and 3 must have run nothing.
        for (std::size_t thread = allowed + 1; thread < threads; ++thread)
            EXPECT_EQ(slices_of_thread[thread], 0);
        EXPECT_EQ(attempts, allowed + 1);  // no further start after the first refusal
        EXPECT_TRUE(lock.held);
        EXPECT_EQ(lock.checks_without_lock, 0);
    }
}

TEST(SharedWork, ACheckThatThrowsStopsTheWorkAndReachesTheCallerWithTheLockHeld) {
    for (const std::size_t threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        FakeHostLock lock;
        lock.throw_at_check = 1;
        std::atomic<int> slices_run{0};
        EXPECT_THROW(zelkor::share_work(10000, lock.interruption(threads),
                                        [&](std::size_t, std::size_t) {
                                            ++slices_run;
                                            pause_briefly();
                                        }),
                     std::runtime_error);
        EXPECT_TRUE(lock.held);
        // Three threads at 1 ms a slice run at most about 30 slices in that time, so 100 leaves
        // room for delays.
        EXPECT_LT(slices_run, 100);  // stopped after about 10 ms, not after 10,000 slices
    }
}

TEST(SharedWork, AFailingSliceReachesTheCallerAfterEveryThreadEnded) {
    FakeHostLock lock;
    std::atomic<int> running{0};
    EXPECT_THROW(zelkor::share_work(50, lock.interruption(3),
                                    [&](std::size_t slice, std::size_t) {
                                        ++running;
                                        pause_briefly();
                                        // Lowered before the throw; otherwise slice 5 itself would
                                        // leave the count at 1.
                                        --running;
                                        if (slice == 5)
                                            throw std::length_error("slice 5");
                                    }),
                 std::length_error);
    // A thread still inside a slice when the exception arrived could show here as a count above 0.
    EXPECT_EQ(running, 0);
    EXPECT_TRUE(lock.held);
}

TEST(SharedWork, SmallWorkWithoutALockStaysOnTheCallingThreadCheckingBeforeEverySlice) {
    int checks = 0;
    const zelkor::Interruption counting{[](void* state) { ++*static_cast<int*>(state); }, &checks};
    // Needs no synchronisation, as one thread runs all four slices.
    std::vector<std::size_t> order;
    zelkor::share_work(4, counting, [&](std::size_t slice, std::size_t thread) {
        EXPECT_EQ(thread, 0u);
        order.push_back(slice);
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(checks, 4);
}

}  // namespace
