#pragma once
// How many threads numeric work may use: the CPUs the process may run on,
// capped by a setting such as an environment variable.

#if defined(__linux__)
#include <sched.h>
#endif

#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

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

namespace detail {

/// The number that `digits` spells in decimal, or the largest std::size_t
/// when it is larger; nothing when `digits` is empty or holds anything but
/// the digits 0 to 9.
inline std::optional<std::size_t> saturated_decimal(std::string_view digits) {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    if (digits.empty()) {
        return std::nullopt;
    }
    std::size_t value = 0;
    for (const char character : digits) {
        if (character < '0' || character > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::size_t>(character - '0');
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    return value;
}

}  // namespace detail

/// The threads that a cap given as text allows on `cpus` usable CPUs.
///
/// The text is a positive whole number in decimal digits, with white space
/// around it ignored. No cap (text empty or only white space), or a cap of
/// `cpus` or more, gives `cpus`; so does a number too large for any integer
/// type, like any other cap above the CPU count.
/// \param cpus          at least 1.
/// \param setting_name  where the text came from, for the message.
/// 	hrows std::invalid_argument "<setting_name> is '<text>'; expected a
///         positive whole number of threads" for anything else: a sign, 0,
///         other characters.
inline std::size_t threads_capped_by(std::string_view text, std::size_t cpus,
                                     const std::string& setting_name) {
    constexpr std::string_view white_space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) {
        return cpus;
    }
    const std::size_t last = text.find_last_not_of(white_space);
    const std::optional<std::size_t> cap = detail::saturated_decimal(text.substr(first, last + 1 - first));
    if (!cap || *cap == 0) {
        throw std::invalid_argument(setting_name + " is '" + std::string(text) +
                                    "'; expected a positive whole number of threads");
    }
    return *cap < cpus ? *cap : cpus;
}

}  // namespace zelkor
