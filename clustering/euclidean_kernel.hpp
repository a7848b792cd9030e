#pragma once
// The hot spot of a DistanceMatrix fill: Euclidean distances between many
// vectors of one length, written into a condensed upper triangle. Every value
// is bit for bit the plain scalar loop
//     sum = 0; for t ascending: difference = a[t] - b[t]; sum += difference * difference;
//     distance = sqrt(sum)
// with a the item of the lower ID: each pair keeps its own accumulator and its
// ascending t order, and only independent pairs share the vector lanes. No
// multiply-add is fused (the core target compiles with -ffp-contract=off, and
// none of the clones below enables FMA).

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

// One clone per instruction set, chosen at load time. A build may define
// ZELKOR_KERNEL_CLONES empty to compile the plain baseline version only.
#ifndef ZELKOR_KERNEL_CLONES
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ZELKOR_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZELKOR_KERNEL_CLONES
#endif
#endif

namespace zelkor {
namespace detail {

/// Four doubles in one vector register (GCC/Clang vector extension; lowered
/// to two SSE2 registers by the default clone).
typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));

constexpr std::size_t kernel_tile_rows = 4;     //!< items of the lower IDs per tile (broadcast)
constexpr std::size_t kernel_tile_columns = 8;  //!< items of the higher IDs per tile (two Lanes4)

/// Stores the Euclidean distance between `items[i]` and `items[j]` at the
/// pair's place in `pairs`, a condensed upper triangle of n = items.size()
/// items in row order (row i holds the columns i+1 to n-1), for every pair
/// i < j with j >= first_new. Pairs with j < first_new are left untouched.
///
/// \pre every item has the same length.
/// \param panel  scratch space of at least length * kernel_tile_columns doubles.
///
/// Tiles of 4 x 8 pairs run their 32 sums side by side in eight Lanes4
/// registers; the eight higher-ID items of a tile are packed transposed
/// (panel[t * 8 + column] = items[j0 + column][t]) so that one t reads them
/// as two contiguous vectors.
ZELKOR_KERNEL_CLONES
inline void fill_equal_length_euclidean(const std::vector<std::vector<double>>& items, std::size_t first_new,
                                        double* pairs, double* panel) {
    const std::size_t n = items.size();
    const std::size_t length = n == 0 ? 0 : items[0].size();
    constexpr std::size_t tile_rows = kernel_tile_rows;
    constexpr std::size_t tile_columns = kernel_tile_columns;

    for (std::size_t j0 = first_new; j0 < n; j0 += tile_columns) {
        const std::size_t j_end = j0 + tile_columns < n ? j0 + tile_columns : n;
        for (std::size_t column = 0; column < tile_columns; ++column) {
            const std::size_t j = j0 + column;
            for (std::size_t t = 0; t < length; ++t) {
                panel[t * tile_columns + column] = j < j_end ? items[j][t] : 0.0;  // padding lanes are discarded
            }
        }

        // Rows 0 .. j_end - 2 have at least one pair in this panel.
        for (std::size_t i0 = 0; i0 + 1 < j_end; i0 += tile_rows) {
            const double* row[tile_rows];
            for (std::size_t r = 0; r < tile_rows; ++r) {
                row[r] = items[i0 + r < n ? i0 + r : i0].data();  // padding rows are discarded
            }
            Lanes4 low[tile_rows] = {};   // columns 0-3 of each row
            Lanes4 high[tile_rows] = {};  // columns 4-7 of each row
            const double* panel_t = panel;
            for (std::size_t t = 0; t < length; ++t, panel_t += tile_columns) {
                Lanes4 low_values;
                Lanes4 high_values;
                std::memcpy(&low_values, panel_t, sizeof low_values);
                std::memcpy(&high_values, panel_t + 4, sizeof high_values);
                for (std::size_t r = 0; r < tile_rows; ++r) {
                    const double value = row[r][t];
                    const Lanes4 broadcast = {value, value, value, value};
                    const Lanes4 low_difference = broadcast - low_values;
                    const Lanes4 high_difference = broadcast - high_values;
                    low[r] = low[r] + low_difference * low_difference;
                    high[r] = high[r] + high_difference * high_difference;
                }
            }

            for (std::size_t r = 0; r < tile_rows; ++r) {
                const std::size_t i = i0 + r;
                if (i >= n) {
                    break;
                }
                const std::size_t row_start = i * (2 * n - i - 1) / 2;
                for (std::size_t column = 0; column < tile_columns; ++column) {
                    const std::size_t j = j0 + column;
                    if (j > i && j < j_end) {
                        const double sum = column < 4 ? low[r][column] : high[r][column - 4];
                        pairs[row_start + (j - i - 1)] = std::sqrt(sum);
                    }
                }
            }
        }
    }
}

}  // namespace detail
}  // namespace zelkor
