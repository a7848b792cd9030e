#pragma once
// The hot spot of a DistanceMatrix fill: Euclidean distances between many
// vectors of one length, written into a condensed upper triangle. Every value
// is bit for bit the plain scalar loop
//     sum = 0; for t ascending: difference = a[t] - b[t]; sum += difference * difference;
//     distance = sqrt(sum)
// with a the item of the lower ID: each pair keeps its own accumulator and its
// ascending t order; only independent pairs share the vector lanes. No
// multiply-add is fused (the core target compiles with -ffp-contract=off, and
// none of the instruction sets chosen below includes FMA). Rows of small
// integers take the integer path (integer_kernel.hpp), exact and faster.
//
// The weighted fill gives position t of the rows the weight w_t: each
// squared difference counts w_t times, as if position t were repeated that
// often (sum += (difference * difference) * w_t). It fills in doubles only.
//
// The tile code is one template compiled three times, for AVX-512F, AVX2 and
// the x86-64 baseline (SSE2), each with vectors of its native width; the
// widest one the processor supports is chosen at run time (see
// kernel_dispatch.hpp).

#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "clustering/condensed_index.hpp"
#include "clustering/equal_rows.hpp"
#include "clustering/fill_blocks.hpp"
#include "clustering/integer_kernel.hpp"
#include "clustering/interruption.hpp"
#include "clustering/item_weights.hpp"
#include "clustering/kernel_dispatch.hpp"
#include "clustering/lanes.hpp"

namespace zelkor {
namespace detail {

constexpr std::size_t kernel_vectors_per_row = 2;
constexpr std::size_t kernel_max_tile_columns = kernel_vectors_per_row * 8;  //!< with Lanes8

/// Scratch space `fill_equal_length_euclidean` needs for items of `length`.
inline std::size_t kernel_panel_size(std::size_t length) { return length * kernel_max_tile_columns; }

/// Tiles of 4 rows (items of lower IDs) x 2 * lanes columns (higher IDs):
/// their sums run side by side in 8 vector registers. The columns of a tile
/// are packed transposed (panel[t * columns + column] = items[j0 + column][t])
/// so that one t reads them as contiguous vectors; the rows are broadcast.
///
/// Fills one block: the pairs (i, j) with i in [i_begin, i_end), i < j, and j
/// in the panel of columns j0 .. j0 + 2 * lanes - 1, each position t's
/// squared difference taken as its share by `weights`. `panel` already holds
/// that panel when `packed` is set. The blocks of a fill share nothing but
/// the items, so any number of them may run at once.
template <class Vector, class Weights>
__attribute__((always_inline)) inline void fill_block(const EqualRows& items, const Weights& weights, std::size_t j0,
                                                      std::size_t i_begin, std::size_t i_end, double* pairs,
                                                      double* panel, bool packed) {
    constexpr std::size_t lanes = sizeof(Vector) / sizeof(double);
    constexpr std::size_t tile_rows = kernel_tile_rows;
    constexpr std::size_t vectors = kernel_vectors_per_row;
    constexpr std::size_t tile_columns = vectors * lanes;
    const std::size_t n = items.count;
    const std::size_t length = items.length;

    const std::size_t j_end = j0 + tile_columns < n ? j0 + tile_columns : n;
    if (!packed) {
        for (std::size_t column = 0; column < tile_columns; ++column) {
            const std::size_t j = j0 + column;
            for (std::size_t t = 0; t < length; ++t) {
                panel[t * tile_columns + column] = j < j_end ? items.rows[j][t] : 0.0;  // padding lanes are discarded
            }
        }
    }

    // Rows 0 .. j_end - 2 have at least one pair in this panel.
    const std::size_t rows_end = i_end < j_end - 1 ? i_end : j_end - 1;
    for (std::size_t i0 = i_begin; i0 < rows_end; i0 += tile_rows) {
        const double* row[tile_rows];
        for (std::size_t r = 0; r < tile_rows; ++r) {
            row[r] = items.rows[i0 + r < n ? i0 + r : i0];  // padding rows are discarded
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
                    if constexpr (Weights::unit) {
                        sums[r][v] = sums[r][v] + difference * difference;
                    } else {
                        sums[r][v] = sums[r][v] + (difference * difference) * weights.weights[t];
                    }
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

/// One instruction set's block fills, unweighted and weighted, with the
/// panel width they work with.
struct KernelVersion {
    using Fill = void (*)(const EqualRows& items, std::size_t j0, std::size_t i_begin, std::size_t i_end, double* pairs,
                          double* panel, bool packed);
    using WeightedFill = void (*)(const EqualRows& items, const double* weights, std::size_t j0, std::size_t i_begin,
                                  std::size_t i_end, double* pairs, double* panel, bool packed);
    const char* name;
    std::size_t tile_columns;
    Fill fill;
    WeightedFill weighted_fill;
};

// The instantiations, one per instruction set. Each may only be called when
// the processor supports its instruction set (__builtin_cpu_supports).

inline void fill_block_baseline(const EqualRows& items, std::size_t j0, std::size_t i_begin, std::size_t i_end,
                                double* pairs, double* panel, bool packed) {
    fill_block<Lanes2>(items, UnitWeights{}, j0, i_begin, i_end, pairs, panel, packed);
}

inline void fill_weighted_block_baseline(const EqualRows& items, const double* weights, std::size_t j0,
                                         std::size_t i_begin, std::size_t i_end, double* pairs, double* panel,
                                         bool packed) {
    fill_block<Lanes2>(items, ItemWeights{weights}, j0, i_begin, i_end, pairs, panel, packed);
}

#if ZELKOR_KERNEL_DISPATCH
__attribute__((target("avx2"))) inline void fill_block_avx2(const EqualRows& items, std::size_t j0, std::size_t i_begin,
                                                            std::size_t i_end, double* pairs, double* panel,
                                                            bool packed) {
    fill_block<Lanes4>(items, UnitWeights{}, j0, i_begin, i_end, pairs, panel, packed);
}

__attribute__((target("avx2"))) inline void fill_weighted_block_avx2(const EqualRows& items, const double* weights,
                                                                     std::size_t j0, std::size_t i_begin,
                                                                     std::size_t i_end, double* pairs, double* panel,
                                                                     bool packed) {
    fill_block<Lanes4>(items, ItemWeights{weights}, j0, i_begin, i_end, pairs, panel, packed);
}

__attribute__((target("avx512f"))) inline void fill_block_avx512(const EqualRows& items, std::size_t j0,
                                                                 std::size_t i_begin, std::size_t i_end, double* pairs,
                                                                 double* panel, bool packed) {
    fill_block<Lanes8>(items, UnitWeights{}, j0, i_begin, i_end, pairs, panel, packed);
}

__attribute__((target("avx512f"))) inline void fill_weighted_block_avx512(const EqualRows& items, const double* weights,
                                                                          std::size_t j0, std::size_t i_begin,
                                                                          std::size_t i_end, double* pairs,
                                                                          double* panel, bool packed) {
    fill_block<Lanes8>(items, ItemWeights{weights}, j0, i_begin, i_end, pairs, panel, packed);
}
#endif

/// Every version this processor can run, the baseline first.
inline std::vector<KernelVersion> supported_kernels() {
    std::vector<KernelVersion> versions{
        {"baseline", 2 * kernel_vectors_per_row, fill_block_baseline, fill_weighted_block_baseline}};
#if ZELKOR_KERNEL_DISPATCH
    if (__builtin_cpu_supports("avx2")) {
        versions.push_back({"avx2", 4 * kernel_vectors_per_row, fill_block_avx2, fill_weighted_block_avx2});
    }
    if (__builtin_cpu_supports("avx512f")) {
        versions.push_back({"avx512", 8 * kernel_vectors_per_row, fill_block_avx512, fill_weighted_block_avx512});
    }
#endif
    return versions;
}

/// The widest version this processor supports.
inline KernelVersion best_kernel() { return supported_kernels().back(); }

/// `fill_equal_length_euclidean` in doubles, by `kernel`.
/// \pre first_new < items.count.
inline void fill_double_euclidean(const EqualRows& items, std::size_t first_new, double* pairs,
                                  const Interruption& interruption, const KernelVersion& kernel) {
    const FillBlocks blocks(items.count, first_new, items.length, kernel.tile_columns, interruption.grain());
    fill_in_blocks<double>(blocks, kernel_panel_size(items.length), interruption,
                           [&](const FillBlock& block, double* panel, bool packed) {
                               kernel.fill(items, block.j0, block.i_begin, block.i_end, pairs, panel, packed);
                           });
}

/// `fill_equal_length_euclidean` with position t of every row weighted by
/// `weights[t]` (items.length of them, positive): the distance between rows
/// i and j is the square root of the sum over t of (a[t] - b[t])^2 * w_t, in
/// doubles always.
inline void fill_weighted_euclidean(const EqualRows& items, const double* weights, std::size_t first_new, double* pairs,
                                    const Interruption& interruption = {},
                                    const KernelVersion& kernel = best_kernel()) {
    if (first_new >= items.count || items.count < 2) {
        return;
    }
    const FillBlocks blocks(items.count, first_new, items.length, kernel.tile_columns, interruption.grain());
    fill_in_blocks<double>(
        blocks, kernel_panel_size(items.length), interruption, [&](const FillBlock& block, double* panel, bool packed) {
            kernel.weighted_fill(items, weights, block.j0, block.i_begin, block.i_end, pairs, panel, packed);
        });
}

/// Stores the Euclidean distance between `items.rows[i]` and `items.rows[j]`
/// at the pair's place in `pairs`, a condensed upper triangle of n =
/// items.count items in row order (row i holds the columns i+1 to n-1), for
/// every pair i < j with j >= first_new. Pairs with j < first_new are left
/// untouched.
///
/// The work is cut into blocks of one panel of columns and a run of rows,
/// each of about `interruption.grain()` multiply-adds, and shared among
/// threads (`fill_in_blocks`); the values do not depend on how many threads
/// there are.
///
/// \param interruption    checked between blocks; see `share_work`.
/// \param kernel          the instruction set's version to use in doubles.
/// \param integer_kernel  the one to use when every entry is a small integer
///                        (`small_integer_tier`); none: doubles always.
inline void fill_equal_length_euclidean(
    const EqualRows& items, std::size_t first_new, double* pairs, const Interruption& interruption = {},
    const KernelVersion& kernel = best_kernel(),
    const std::optional<IntegerKernelVersion>& integer_kernel = best_integer_kernel()) {
    if (first_new >= items.count || items.count < 2) {
        return;
    }
    // Small integers make every sum exact, so integer arithmetic gives the same values.
    if (integer_kernel) {
        const IntegerTier tier = small_integer_tier(items, interruption, *integer_kernel);
        if (tier != IntegerTier::none) {
            fill_integer_euclidean(items, first_new, pairs, interruption, *integer_kernel, tier);
            return;
        }
    }
    fill_double_euclidean(items, first_new, pairs, interruption, kernel);
}

}  // namespace detail
}  // namespace zelkor
