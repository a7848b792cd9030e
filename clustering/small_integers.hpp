#pragma once
// Which rows the integer path of the Euclidean fill (integer_kernel.hpp)
// takes, and in which tier: rows whose entries are all integers of small
// magnitude, for which the scalar loop of the fill is exact.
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

/// The largest magnitude of the entries the 8-bit tier of the integer path
/// takes in rows of `length`: 63, or `integer_entry_bound(length)` when that
/// is smaller (lengths above 135266, where length * 126^2 > 2^31 - 1).
///
/// Then a difference of two entries is at most 126 in magnitude: it fits a
/// signed byte (vpsubb does not wrap), and so does its magnitude as an
/// unsigned byte, which vpdpbusd multiplies by itself. Each product is at
/// most 126^2, the four a 32-bit lane adds at once at most 4 * 126^2, and
/// every partial sum at most length * 126^2 <= 2^31 - 1, or the 16-bit
/// tier's length * (2B)^2 <= 2^31 - 1 for the smaller bound B of longer rows.
inline std::int32_t byte_entry_bound(std::size_t length) {
    const std::int32_t bound = integer_entry_bound(length);
    return bound < 63 ? bound : 63;
}

/// Which entries the integer path packs a table's rows into: none (the
/// double kernel fills), 16-bit words or bytes.
enum class IntegerTier { none, words, bytes };

/// The narrowest tier rows row_begin .. row_end - 1 of `items` fit in: bytes
/// when every entry is an integer of magnitude at most
/// `byte_entry_bound(items.length)`, words when every entry is one of
/// magnitude at most `integer_entry_bound(items.length)`, else none. NaN,
/// infinities and fractions fit neither; -0.0 counts as 0 (its square is 0
/// either way). Both bounds are checked in the same pass over the entries.
inline IntegerTier small_integer_tier(const EqualRows& items, std::size_t row_begin, std::size_t row_end) {
    const double bound = static_cast<double>(integer_entry_bound(items.length));
    const double byte_bound = static_cast<double>(byte_entry_bound(items.length));
    // Below 2^52, adding and subtracting 2^52 rounds to an integer: it leaves integers alone, and only them.
    constexpr double rounding = 4503599627370496.0;
    bool bytes = true;
    for (std::size_t i = row_begin; i < row_end; ++i) {
        const double* row = items.rows[i];
        // Counted without a branch, so that the loop vectorises.
        std::size_t misfits = 0;
        std::size_t wide = 0;
        for (std::size_t t = 0; t < items.length; ++t) {
            const double magnitude = std::fabs(row[t]);
            const double rounded = (magnitude + rounding) - rounding;
            misfits += (rounded != magnitude) | !(magnitude <= bound);  // NaN fails both
            wide += !(magnitude <= byte_bound);
        }
        if (misfits != 0) {
            return IntegerTier::none;
        }
        bytes = bytes && wide == 0;
    }
    return bytes ? IntegerTier::bytes : IntegerTier::words;
}

/// Whether every entry of rows row_begin .. row_end - 1 of `items` is an
/// integer of magnitude at most `integer_entry_bound(items.length)`: whether
/// the integer path takes them, in either tier.
inline bool rows_hold_small_integers(const EqualRows& items, std::size_t row_begin, std::size_t row_end) {
    return small_integer_tier(items, row_begin, row_end) != IntegerTier::none;
}

}  // namespace detail
}  // namespace zelkor
