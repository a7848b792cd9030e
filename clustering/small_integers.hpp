#pragma once
// Which rows the integer path of the Euclidean fill (integer_kernel.hpp)
// takes: rows whose entries are all integers of small magnitude, for which
// the scalar loop of the fill is exact.
//
// With every entry an integer v, |v| <= B (`integer_entry_bound`), every
// difference, square and partial sum of the loop
//     sum = 0; for t ascending: difference = a[t] - b[t]; sum += difference * difference
// is an integer below 2^31, far below 2^53: the loop's doubles hold them
// exactly, whatever the order of the sum, and any exact integer computation
// of the sum gives the same double, hence the same square root.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "clustering/equal_rows.hpp"

namespace zelkor {
namespace detail {

/// The largest magnitude B of the entries the integer path takes in rows of
/// `length`: the largest B <= 16383 with length * (2B)^2 <= 2^31 - 1.
///
/// Then a difference of two entries is at most 2B <= 32766 in magnitude and
/// fits 16 bits (vpsubw does not wrap); every square is at most (2B)^2, and
/// a pair's sum of squares, as every partial sum on the way (all terms are
/// non-negative, the sums of two squares of vpmaddwd included), is at most
/// length * (2B)^2 <= 2^31 - 1: no 32-bit sum overflows. The padding adds
/// zeros, or differences of at most B.
inline std::int32_t integer_entry_bound(std::size_t length) {
    constexpr std::uint64_t largest_sum = 2147483647;  // 2^31 - 1
    constexpr std::uint64_t largest_bound = 16383;
    if (length == 0) {
        return static_cast<std::int32_t>(largest_bound);
    }
    const std::uint64_t squares = static_cast<std::uint64_t>(length) * 4;  // length * (2B)^2 = squares * B^2
    std::uint64_t bound = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(largest_sum / squares)));
    bound = bound < largest_bound ? bound : largest_bound;
    while (bound > 0 && squares * bound * bound > largest_sum) {  // the square root may round up
        --bound;
    }
    return static_cast<std::int32_t>(bound);
}

/// Whether every entry of rows row_begin .. row_end - 1 of `items` is an
/// integer of magnitude at most `integer_entry_bound(items.length)`. NaN,
/// infinities and fractions are not; -0.0 counts as 0 (its square is 0
/// either way).
inline bool rows_hold_small_integers(const EqualRows& items, std::size_t row_begin, std::size_t row_end) {
    const double bound = static_cast<double>(integer_entry_bound(items.length));
    // Below 2^52, adding and subtracting 2^52 rounds to an integer: it leaves integers alone, and only them.
    constexpr double rounding = 4503599627370496.0;
    for (std::size_t i = row_begin; i < row_end; ++i) {
        const double* row = items.rows[i];
        std::size_t misfits = 0;  // counted without a branch, so that the loop vectorises
        for (std::size_t t = 0; t < items.length; ++t) {
            const double magnitude = std::fabs(row[t]);
            const double rounded = (magnitude + rounding) - rounding;
            misfits += (rounded != magnitude) | !(magnitude <= bound);  // NaN fails both
        }
        if (misfits != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace detail
}  // namespace zelkor
