#pragma once
// Numeric work cut into independent slices and shared among worker threads,
// all of which end before the call returns.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>

#include <climits>
#endif

#include "clustering/interruption.hpp"

namespace zelkor {

/// How many threads `share_work` uses for `slices` slices: the calling one
/// and the workers, never more than there are slices.
inline std::size_t sharing_threads(std::size_t slices, const Interruption& interruption) {
    return std::max<std::size_t>(1, std::min(interruption.threads(), slices));
}

/// The stack of a thread that shares numeric work. Slices keep their data
/// on the heap and recurse nowhere, so a small stack suffices; the default
/// (the stack limit, often 8 MiB) would take that much address space per
/// thread. Sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t worker_stack_bytes = std::size_t{4} << 20;
#else
constexpr std::size_t worker_stack_bytes = std::size_t{512} << 10;
#endif

/// A thread running `work`, joined as a std::thread is. On POSIX systems it
/// has a stack of `worker_stack_bytes`, and the thread itself allocates and
/// frees nothing (the calling thread owns `work`): glibc gives every thread
/// that calls malloc or free an arena of its own, which reserves 64 MiB of
/// address space and keeps what it frees, so that an address-space limit
/// would be met by threads rather than by the work.
class WorkerThread {
public:
    /// \throws std::system_error when the system cannot start the thread.
    template <class Work>
    explicit WorkerThread(Work work) : task_(new Task<Work>(std::move(work))) {
#if defined(__unix__) || defined(__APPLE__)
        pthread_attr_t attributes;
        int error = pthread_attr_init(&attributes);
        if (error == 0) {
            error =
                pthread_attr_setstacksize(&attributes, std::max<std::size_t>(worker_stack_bytes, PTHREAD_STACK_MIN));
            if (error == 0) {
                error = pthread_create(&thread_, &attributes, &run, task_.get());
            }
            pthread_attr_destroy(&attributes);
        }
        if (error != 0) {
            throw std::system_error(error, std::generic_category(), "pthread_create");
        }
        joinable_ = true;
#else
        thread_ = std::thread([task = task_.get()] { task->run(); });
        joinable_ = true;
#endif
    }

    WorkerThread(WorkerThread&& other) noexcept
        : task_(std::move(other.task_)), thread_(std::move(other.thread_)), joinable_(other.joinable_) {
        other.joinable_ = false;
    }
    WorkerThread& operator=(WorkerThread&&) = delete;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    /// As a std::thread's, a running thread must have been joined.
    ~WorkerThread() {
        if (joinable_) {
            std::terminate();
        }
    }

    bool joinable() const { return joinable_; }

    void join() {
#if defined(__unix__) || defined(__APPLE__)
        pthread_join(thread_, nullptr);
#else
        thread_.join();
#endif
        joinable_ = false;
    }

private:
    struct Work {
        virtual ~Work() = default;
        virtual void run() noexcept = 0;
    };
    template <class Body>
    struct Task final : Work {
        explicit Task(Body body) : body_(std::move(body)) {}
        void run() noexcept override { body_(); }
        Body body_;
    };
    static void* run(void* task) {
        static_cast<Work*>(task)->run();
        return nullptr;
    }

    std::unique_ptr<Work> task_;
#if defined(__unix__) || defined(__APPLE__)
    pthread_t thread_{};
#else
    std::thread thread_;
#endif
    bool joinable_ = false;
};

/// Starts a `WorkerThread` running `work`; `share_work` takes another
/// starter as a seam for tests.
struct StartThread {
    /// \throws std::system_error when the system cannot start the thread.
    template <class Work>
    WorkerThread operator()(Work&& work) const {
        return WorkerThread(std::forward<Work>(work));
    }
};

/// Runs `body(slice, thread)` once for every slice in [0, slices), on
/// `sharing_threads(slices, interruption)` threads; `thread` numbers the one
/// running the slice (0 is the calling thread), so that per-thread scratch
/// space can be set aside beforehand. When the system refuses to start a
/// worker (`start_thread` throws std::system_error), the threads already
/// running share all the slices, the calling one at least.
///
/// Slices must be independent: they run in any order and at the same time.
/// `body` must touch nothing of the host: with a `HostLock` set, the work
/// (even on one thread) runs with the lock given up. The calling thread calls
/// `interruption.check()` once before the work starts, then every few
/// milliseconds (taking a `HostLock` back to do so); without a lock, on one
/// thread, the check comes before every slice instead.
///
/// \throws whatever `interruption.check()` throws, after every worker has
///         ended; an exception from `body` after all slices ended. The host
///         lock is held again whenever this returns or throws, except when
///         the host ends the thread while it waits for the lock.
template <class Body, class ThreadStarter = StartThread>
void share_work(std::size_t slices, const Interruption& interruption, const Body& body,
                const ThreadStarter& start_thread = {}) {
    const std::size_t threads = sharing_threads(slices, interruption);
    const bool unlock = interruption.has_host_lock();
    if (slices <= 1 || (threads == 1 && !unlock)) {
        for (std::size_t slice = 0; slice < slices; ++slice) {
            interruption.check();
            body(slice, std::size_t{0});
        }
        return;
    }

    // Once before the workers start as well: a growth makes many calls too
    // short to reach the interval, one after another.
    interruption.check();

    std::atomic<std::size_t> next_slice{0};
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    // Takes slices until none is left or the work is stopped; returns after
    // one slice when `one_slice` is set.
    auto take_slices = [&](std::size_t thread, bool one_slice) {
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                const std::size_t slice = next_slice.fetch_add(1, std::memory_order_relaxed);
                if (slice >= slices) {
                    return false;
                }
                body(slice, thread);
                if (one_slice) {
                    return true;
                }
            }
        } catch (...) {
            const std::lock_guard<std::mutex> guard(failure_mutex);
            if (!failure) {
                failure = std::current_exception();
            }
            stop.store(true);
        }
        return false;
    };

    auto worker_work = [&take_slices](std::size_t thread) {
        return [&take_slices, thread] { take_slices(thread, false); };
    };
    std::vector<decltype(start_thread(worker_work(1)))> workers;
    auto stop_and_join = [&] {
        stop.store(true);
        for (auto& worker : workers) {
            if (worker.joinable()) {
                worker.join();
            }
        }
    };
    using Clock = std::chrono::steady_clock;
    bool unlocked = false;
    try {
        workers.reserve(threads - 1);
        for (std::size_t thread = 1; thread < threads; ++thread) {
            try {
                workers.push_back(start_thread(worker_work(thread)));
            } catch (const std::system_error&) {
                // Out of threads or of address space for their stacks: the
                // slices are independent, so fewer threads give the same results.
                break;
            }
        }
        if (unlock) {
            interruption.release_host_lock();
            unlocked = true;
        }
        Clock::time_point last_check = Clock::now();
        while (take_slices(0, true)) {
            if (Clock::now() - last_check >= Interruption::check_interval) {
                if (unlocked) {
                    unlocked = false;
                    interruption.reacquire_host_lock();
                }
                interruption.check();
                if (unlock) {
                    interruption.release_host_lock();
                    unlocked = true;
                }
                last_check = Clock::now();
            }
        }
        stop_and_join();
        if (unlocked) {
            unlocked = false;
            interruption.reacquire_host_lock();
        }
        // Work that the workers took whole, or that ended within the interval,
        // would otherwise never be checked: a clustering of many short passes
        // would not hear Ctrl-C until it ends.
        if (unlock) {
            interruption.check();
        }
    } catch (...) {
        // The check threw (with the lock held), memory ran out, or the host
        // ends this thread while it waits for the lock (a forced unwind,
        // abi::__forced_unwind, which must go on). The lock is left alone;
        // the workers end here, as a joinable thread's destructor would end
        // the process.
        stop_and_join();
        throw;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace zelkor
