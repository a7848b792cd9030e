#pragma once
// How many threads numeric work may use: the CPUs the process may run on,
// capped by a setting such as an environment variable.

#if defined(__linux__)
#include <sched.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "clustering/decimal_number.hpp"

namespace zelkor {

/// The CPUs this process may run on (its affinity mask where the system has one).
inline std::size_t usable_cpus() {
#if defined(__linux__)
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        return static_cast<std::size_t>(CPU_COUNT(&cpus));
    }
#endif
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

/// The threads that a cap given as text allows on `cpus` usable CPUs.
///
/// The text is a positive whole number in decimal digits, with white space
/// around it ignored. No cap (text empty or only white space), or a cap of
/// `cpus` or more, gives `cpus`; so does a number too large for any integer
/// type, like any other cap above the CPU count.
/// \param cpus          at least 1.
/// \param setting_name  where the text came from, for the message.
/// \throws std::invalid_argument "<setting_name> is '<text>'; expected a
///         positive whole number of threads" for anything else: a sign, 0,
///         other characters.
inline std::size_t threads_capped_by(std::string_view text, std::size_t cpus, const std::string& setting_name) {
    constexpr std::string_view white_space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) {
        return cpus;
    }
    const std::size_t last = text.find_last_not_of(white_space);
    const std::optional<std::uint64_t> cap = saturated_decimal(text.substr(first, last + 1 - first));
    if (!cap || *cap == 0) {
        throw std::invalid_argument(setting_name + " is '" + std::string(text) +
                                    "'; expected a positive whole number of threads");
    }
    return *cap < cpus ? static_cast<std::size_t>(*cap) : cpus;
}

/// Threads for numeric work: the usable CPUs, capped by the environment
/// variable DT_NUM_THREADS when it is set (1 keeps the work on the calling
/// thread); see `threads_capped_by`.
/// \throws std::invalid_argument when DT_NUM_THREADS is set but is not a
///         positive whole number.
inline std::size_t numeric_threads() {
    const char* text = std::getenv("DT_NUM_THREADS");
    return threads_capped_by(text == nullptr ? "" : text, usable_cpus(), "DT_NUM_THREADS");
}

}  // namespace zelkor
