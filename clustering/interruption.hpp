#pragma once
// How long numeric work runs: a way to abandon it part way (for instance on
// Ctrl-C), and how many threads may share it while the host's lock is given up.

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace zelkor {

/// The host's lock around numeric work: `release(state)` gives it up before
/// the work starts, `reacquire(state)` takes it back. Both or neither are set.
struct HostLock {
    using Hook = void (*)(void* state);
    Hook release = nullptr;
    Hook reacquire = nullptr;
};

/// Called between short slices of work (microseconds each); its `check()`
/// throws to abandon the work. A default-constructed one never interrupts
/// and keeps the work on the calling thread.
///
/// Work shared among threads (`share_work`) runs with the host's lock given up
/// when a `HostLock` is set; `check()` is then only called with the lock held,
/// from the calling thread.
class Interruption {
public:
    using Check = void (*)(void* state);

    Interruption() = default;
    Interruption(Check check_with, void* state) : check_(check_with), state_(state) {}

    /// \param threads  how many threads (the calling one included) may share
    ///                 numeric work; 0 counts as 1, more than `max_threads`
    ///                 as `max_threads`.
    /// \param lock     the host's lock, given up while the work runs.
    /// \param grain    the least amount of work (in multiply-adds) worth a
    ///                 slice of its own; smaller work stays on the calling thread.
    Interruption(Check check_with, void* state, std::size_t threads, HostLock lock, std::size_t grain = default_grain)
        : check_(check_with),
          state_(state),
          threads_(std::clamp<std::size_t>(threads, 1, max_threads)),
          lock_(lock),
          grain_(grain) {}

    /// \throws whatever the check throws.
    void check() const {
        if (check_ != nullptr) {
            check_(state_);
        }
    }

    std::size_t threads() const { return threads_; }
    std::size_t grain() const { return grain_ == 0 ? 1 : grain_; }
    bool has_host_lock() const { return lock_.release != nullptr && lock_.reacquire != nullptr; }
    void release_host_lock() const { lock_.release(state_); }
    void reacquire_host_lock() const { lock_.reacquire(state_); }

    /// A fraction of a millisecond of vectorised arithmetic.
    static constexpr std::size_t default_grain = std::size_t{1} << 20;

    /// The most threads that share work. Per-thread scratch space is sized by
    /// the thread count, so bounding it keeps those sizes far from overflow;
    /// it is the most CPUs that Linux's default affinity mask can hold.
    static constexpr std::size_t max_threads = 1024;

    /// How often work that runs with the host's lock given up lets the host
    /// hear Ctrl-C: short enough to stop at once, long enough that taking the
    /// lock back costs nothing measurable.
    static constexpr std::chrono::milliseconds check_interval{10};

private:
    Check check_ = nullptr;
    void* state_ = nullptr;
    std::size_t threads_ = 1;
    HostLock lock_{};
    std::size_t grain_ = default_grain;
};

/// Checks an interruption once every `per_check` units of work done, for
/// loops on the calling thread (outside `share_work`) whose steps are too
/// short to check after each one: a pass over a large table that reads its
/// entries once.
class PacedCheck {
public:
    /// A unit is an entry of a table read or written.
    static constexpr std::size_t default_per_check = std::size_t{1} << 16;

    explicit PacedCheck(const Interruption& interruption, std::size_t per_check = default_per_check)
        : interruption_(interruption), per_check_(per_check) {}

    /// Counts `work` units done, and checks once `per_check` have been since the last check.
    /// \throws whatever the check throws.
    void done(std::size_t work) {
        done_ += work;
        if (done_ >= per_check_) {
            done_ = 0;
            interruption_.check();
        }
    }

private:
    const Interruption& interruption_;
    std::size_t per_check_;
    std::size_t done_ = 0;
};

}  // namespace zelkor
