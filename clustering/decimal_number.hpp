#pragma once
// Whole numbers written in decimal digits, as settings and the system's text
// files give them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace zelkor {

/// The number that `digits` spells in decimal, or the largest std::uint64_t
/// when it is larger; nothing when `digits` is empty or holds anything but
/// the digits 0 to 9.
inline std::optional<std::uint64_t> saturated_decimal(std::string_view digits) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char character : digits) {
        if (character < '0' || character > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(character - '0');
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    return value;
}

}  // namespace zelkor
