#pragma once
// A way to abandon long numeric work part way, for instance on Ctrl-C.

namespace zelkor {

/// Called between short slices of work (microseconds each); its `check()`
/// throws to abandon the work. A default-constructed one never interrupts.
class Interruption {
public:
    using Check = void (*)(void* state);

    Interruption() = default;
    Interruption(Check check_with, void* state) : check_(check_with), state_(state) {}

    /// \throws whatever the check throws.
    void check() const {
        if (check_ != nullptr) {
            check_(state_);
        }
    }

private:
    Check check_ = nullptr;
    void* state_ = nullptr;
};

}  // namespace zelkor
