#pragma once
// Rows of a symmetric distance matrix as contiguous doubles: read straight
// from the triangle of a matrix that keeps one (`condensed()`), copied
// through lookups from any other.

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "clustering/condensed_index.hpp"

namespace zelkor {
namespace detail {

/// Whether `Matrix` keeps its pairs as a condensed triangle (`condensed()`).
template <class Matrix, class = void>
struct is_condensed : std::false_type {};

template <class Matrix>
struct is_condensed<Matrix, std::void_t<decltype(std::declval<const Matrix&>().condensed())>> : std::true_type {};

/// Copies row i of `dm` (dm(i, t) for every t) into `out`; read straight from
/// the triangle of a condensed matrix.
template <class Matrix>
void copy_row(const Matrix& dm, std::size_t i, double* out) {
    const std::size_t n = dm.size();
    if constexpr (is_condensed<Matrix>::value) {
        const double* pairs = dm.condensed().data();
        std::size_t position = i == 0 ? 0 : i - 1;  // pair (0, i)
        for (std::size_t t = 0; t < i; ++t) {
            out[t] = pairs[position];
            position += n - t - 2;  // pair (t + 1, i)
        }
        out[i] = 0.0;
        if (i + 1 < n) {
            std::copy(pairs + condensed_pair_index(i, i + 1, n), pairs + condensed_pair_index(i, n - 1, n) + 1,
                      out + i + 1);
        }
    } else {
        for (std::size_t t = 0; t < n; ++t) {
            out[t] = dm(i, t);
        }
    }
}

/// The pairs (r, r+1) .. (r, n-1) of `dm`, contiguous; `buffer` (of n
/// doubles) holds them when the matrix does not store them that way.
template <class Matrix>
const double* upper_row(const Matrix& dm, std::size_t r, double* buffer) {
    const std::size_t n = dm.size();
    if constexpr (is_condensed<Matrix>::value) {
        return dm.condensed().data() + (r + 1 < n ? condensed_pair_index(r, r + 1, n) : 0);
    } else {
        for (std::size_t c = r + 1; c < n; ++c) {
            buffer[c - r - 1] = dm(r, c);
        }
        return buffer;
    }
}

}  // namespace detail
}  // namespace zelkor
