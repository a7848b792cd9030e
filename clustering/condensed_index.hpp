#pragma once
// Where a pair lives in a condensed upper triangle of n items: one array of
// n(n-1)/2 values in row order, row i holding the columns i+1 to n-1.

#include <cstddef>

namespace zelkor {

/// Position of row i's first pair, (i, i+1): rows 0..i-1 hold n-1, n-2, ..., n-i values.
inline std::size_t condensed_row_start(std::size_t i, std::size_t n) { return i * (2 * n - i - 1) / 2; }

/// Position of the pair (i, j), i < j < n.
inline std::size_t condensed_pair_index(std::size_t i, std::size_t j, std::size_t n) {
    return condensed_row_start(i, n) + (j - i - 1);
}

}  // namespace zelkor
