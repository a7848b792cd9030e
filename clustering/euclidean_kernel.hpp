#pragma once
// The hot spot of a DistanceMatrix fill: Euclidean distances between many
// vectors of one length, written into a condensed upper triangle. Every value
// is bit for bit the plain scalar loop
//     sum = 0; for t ascending: difference = a[t] - b[t]; sum += difference * difference;
//     distance = sqrt(sum)
// with a the item of the lower ID: each pair keeps its own accumulator and its
// ascending t order; only independent pairs share the vector lanes. No
// multiply-add is fused (the core target compiles with -ffp-contract=off, and
// none of the instruction sets chosen below includes FMA).
//
// The tile code is one template compiled three times, for AVX-512F, AVX2 and
// the x86-64 baseline (SSE2), each with vectors of its native width; the
// widest one the processor supports is chosen at run time. A build may define
// ZELKOR_KERNEL_BASELINE_ONLY to compile the baseline version alone.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "clustering/condensed_index.hpp"
#include "clustering/interruption.hpp"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(ZELKOR_KERNEL_BASELINE_ONLY)
#define ZELKOR_KERNEL_DISPATCH 1
#else
#define ZELKOR_KERNEL_DISPATCH 0
#endif

namespace zelkor {
namespace detail {

// Vectors of doubles (GCC/Clang vector extension).
typedef double Lanes2 __attribute__((vector_size(2 * sizeof(double))));
typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));
typedef double Lanes8 __attribute__((vector_size(8 * sizeof(double))));

constexpr std::size_t kernel_tile_rows = 4;  //!< items of the lower IDs per tile (broadcast)
constexpr std::size_t kernel_vectors_per_row = 2;
constexpr std::size_t kernel_max_tile_columns = kernel_vectors_per_row * 8;  //!< with Lanes8

/// Scratch space `fill_equal_length_euclidean` needs for items of `length`.
inline std::size_t kernel_panel_size(std::size_t length) { return length * kernel_max_tile_columns; }

/// Tiles of 4 rows (items of lower IDs) x 2 * lanes columns (higher IDs):
/// their sums run side by side in 8 vector registers. The columns of a tile
/// are packed transposed (panel[t * columns + column] = items[j0 + column][t])
/// so that one t reads them as contiguous vectors; the rows are broadcast.
template <class Vector>
__attribute__((always_inline)) inline void fill_tiles(const std::vector<std::vector<double>>& items,
                                                      std::size_t first_new, double* pairs, double* panel,
                                                      const Interruption& interruption) {
    constexpr std::size_t lanes = sizeof(Vector) / sizeof(double);
    constexpr std::size_t tile_rows = kernel_tile_rows;
    constexpr std::size_t vectors = kernel_vectors_per_row;
    constexpr std::size_t tile_columns = vectors * lanes;
    const std::size_t n = items.size();
    const std::size_t length = n == 0 ? 0 : items[0].size();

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
            interruption.check();
            const double* row[tile_rows];
            for (std::size_t r = 0; r < tile_rows; ++r) {
                row[r] = items[i0 + r < n ? i0 + r : i0].data();  // padding rows are discarded
            }
            Vector sums[tile_rows][vectors] = {};
            const double* panel_t = panel;
            for (std::size_t t = 0; t < length; ++t, panel_t += tile_columns) {
                Vector columns[vectors];
                for (std::size_t v = 0; v < vectors; ++v) {
                    std::memcpy(&columns[v], panel_t + v * lanes, sizeof(Vector));
                }
                for (std::size_t r = 0; r < tile_rows; ++r) {
                    const double value = row[r][t];  // broadcast to every lane below
                    for (std::size_t v = 0; v < vectors; ++v) {
                        const Vector difference = value - columns[v];
                        sums[r][v] = sums[r][v] + difference * difference;
                    }
                }
            }

            for (std::size_t r = 0; r < tile_rows && i0 + r < n; ++r) {
                const std::size_t i = i0 + r;
                for (std::size_t column = 0; column < tile_columns; ++column) {
                    const std::size_t j = j0 + column;
                    if (j > i && j < j_end) {
                        pairs[condensed_pair_index(i, j, n)] = std::sqrt(sums[r][column / lanes][column % lanes]);
                    }
                }
            }
        }
    }
}

// The instantiations, one per instruction set. Each takes the arguments of
// fill_equal_length_euclidean and may only be called when the processor
// supports its instruction set (__builtin_cpu_supports).

inline void fill_tiles_baseline(const std::vector<std::vector<double>>& items, std::size_t first_new,
                                double* pairs, double* panel, const Interruption& interruption) {
    fill_tiles<Lanes2>(items, first_new, pairs, panel, interruption);
}

#if ZELKOR_KERNEL_DISPATCH
__attribute__((target("avx2"))) inline void fill_tiles_avx2(const std::vector<std::vector<double>>& items,
                                                            std::size_t first_new, double* pairs, double* panel,
                                                            const Interruption& interruption) {
    fill_tiles<Lanes4>(items, first_new, pairs, panel, interruption);
}

__attribute__((target("avx512f"))) inline void fill_tiles_avx512(const std::vector<std::vector<double>>& items,
                                                                 std::size_t first_new, double* pairs,
                                                                 double* panel, const Interruption& interruption) {
    fill_tiles<Lanes8>(items, first_new, pairs, panel, interruption);
}
#endif

/// Stores the Euclidean distance between `items[i]` and `items[j]` at the
/// pair's place in `pairs`, a condensed upper triangle of n = items.size()
/// items in row order (row i holds the columns i+1 to n-1), for every pair
/// i < j with j >= first_new. Pairs with j < first_new are left untouched.
///
/// \pre every item has the same length.
/// \param panel  scratch space of at least kernel_panel_size(length) doubles.
/// \param interruption  checked before every tile.
inline void fill_equal_length_euclidean(const std::vector<std::vector<double>>& items, std::size_t first_new,
                                        double* pairs, double* panel, const Interruption& interruption = {}) {
#if ZELKOR_KERNEL_DISPATCH
    if (__builtin_cpu_supports("avx512f")) {
        fill_tiles_avx512(items, first_new, pairs, panel, interruption);
        return;
    }
    if (__builtin_cpu_supports("avx2")) {
        fill_tiles_avx2(items, first_new, pairs, panel, interruption);
        return;
    }
#endif
    fill_tiles_baseline(items, first_new, pairs, panel, interruption);
}

}  // namespace detail
}  // namespace zelkor
