#pragma once
// The tile of the integer path of the Euclidean fill (integer_kernel.hpp),
// and the layouts it reads: a band of rows and a panel of columns, as small
// integer entries (16-bit words or bytes) packed so that the entries of one
// item sharing a 32-bit lane lie side by side.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clustering/condensed_index.hpp"
#include "clustering/equal_rows.hpp"
#include "clustering/fill_blocks.hpp"
#include "clustering/kernel_dispatch.hpp"

#if ZELKOR_KERNEL_DISPATCH
#include <immintrin.h>
#endif

namespace zelkor {
namespace detail {

/// Entries of one item sharing a 32-bit lane: 2 words or 4 bytes.
template <class Entry>
constexpr std::size_t lane_entries = sizeof(std::int32_t) / sizeof(Entry);

/// Positions t taken a lane at a time: the entries t = P * g .. P * g + P - 1
/// of an item (P = lane_entries) share the 32-bit lane of group g.
template <class Entry>
std::size_t position_groups(std::size_t length) {
    return (length + lane_entries<Entry> - 1) / lane_entries<Entry>;
}

/// Scratch space of one thread: a panel of `tile_columns` columns.
template <class Entry>
std::size_t integer_panel_size(std::size_t length, std::size_t tile_columns) {
    return lane_entries<Entry> * position_groups<Entry>(length) * tile_columns;
}

/// Rows of the items as small integer entries, each padded with 0s to a
/// whole number of lanes: row i at entries + (i - row_begin) * padded_length.
template <class Entry>
struct IntegerBand {
    const Entry* entries;
    std::size_t row_begin;
    std::size_t padded_length;
};

/// Rows row_begin .. row_end - 1 of `items` into `band`, whose `entries`
/// have room for them, each padded with 0s.
/// \pre every entry is an integer that `Entry` holds.
template <class Entry>
void pack_integer_rows(const EqualRows& items, std::size_t row_begin, std::size_t row_end,
                       const IntegerBand<Entry>& band, Entry* entries) {
    for (std::size_t i = row_begin; i < row_end; ++i) {
        const double* row = items.rows[i];
        Entry* to = entries + (i - band.row_begin) * band.padded_length;
        for (std::size_t t = 0; t < items.length; ++t) {
            to[t] = static_cast<Entry>(row[t]);
        }
        std::fill(to + items.length, to + band.padded_length, Entry{0});
    }
}

/// The panel of columns j0 .. j_end - 1, group g of column c at
/// panel[P * (g * tile_columns + c)] (P = lane_entries): one g reads the
/// groups of all columns as contiguous vectors. Columns past j_end, and the
/// positions past the length, are 0.
template <class Entry>
void pack_integer_panel(const EqualRows& items, std::size_t j0, std::size_t j_end, std::size_t tile_columns,
                        Entry* panel) {
    constexpr std::size_t entries = lane_entries<Entry>;
    std::fill_n(panel, integer_panel_size<Entry>(items.length, tile_columns), Entry{0});
    for (std::size_t j = j0; j < j_end; ++j) {
        const double* column = items.rows[j];
        Entry* lane = panel + entries * (j - j0);
        for (std::size_t t = 0; t < items.length; ++t) {
            lane[entries * (t / entries) * tile_columns + t % entries] = static_cast<Entry>(column[t]);
        }
    }
}

#if ZELKOR_KERNEL_DISPATCH
/// Stores the square root of each 32-bit sum of `sums` at to[lane], four
/// lanes at a time: converted to double exactly, rooted correctly rounded
/// (as std::sqrt is).
template <class Sums>
__attribute__((target("avx"))) void store_roots(double* to, const Sums& sums) {
    for (std::size_t four = 0; four < sizeof(Sums) / sizeof(__m128i); ++four) {
        __m128i lanes;
        std::memcpy(&lanes, reinterpret_cast<const char*>(&sums) + four * sizeof lanes, sizeof lanes);
        _mm256_storeu_pd(to + 4 * four, _mm256_sqrt_pd(_mm256_cvtepi32_pd(lanes)));
    }
}

/// The tile of the integer path, as `fill_block` (euclidean_kernel.hpp) for
/// doubles: 4 rows (broadcast) x `Squares::vectors_per_row` vectors of 32-bit
/// sums, one column per lane. Fills the pairs of one block, whose rows
/// `band` holds; `panel` holds the block's panel when `packed` is set.
///
/// \tparam Squares  provides the entry type `Entry` (std::int16_t or
///                  std::int8_t), the vector types `Differences` (lanes of
///                  `Entry`) and `Sums` (32-bit lanes) of one width, the
///                  constant `vectors_per_row`, and `add_squares(Sums& sums,
///                  const Differences& differences)`, adding to each 32-bit
///                  lane the squares of the differences it holds (2 words or
///                  4 bytes).
/// May only be called when the processor supports the instruction set of
/// `Squares`; compiled inline for it by the instantiations (flatten).
template <class Squares>
inline void fill_integer_block(const EqualRows& items, const IntegerBand<typename Squares::Entry>& band, std::size_t j0,
                               std::size_t i_begin, std::size_t i_end, double* pairs, typename Squares::Entry* panel,
                               bool packed) {
    using Entry = typename Squares::Entry;
    using Differences = typename Squares::Differences;
    using Sums = typename Squares::Sums;
    constexpr std::size_t entries = lane_entries<Entry>;
    constexpr std::size_t lanes = sizeof(Sums) / sizeof(std::int32_t);
    constexpr std::size_t tile_rows = kernel_tile_rows;
    constexpr std::size_t vectors = Squares::vectors_per_row;
    constexpr std::size_t tile_columns = vectors * lanes;
    const std::size_t n = items.count;
    const std::size_t group_count = position_groups<Entry>(items.length);

    const std::size_t j_end = j0 + tile_columns < n ? j0 + tile_columns : n;
    if (!packed) {
        pack_integer_panel(items, j0, j_end, tile_columns, panel);
    }

    // Rows 0 .. j_end - 2 have at least one pair in this panel.
    const std::size_t rows_end = i_end < j_end - 1 ? i_end : j_end - 1;
    for (std::size_t i0 = i_begin; i0 < rows_end; i0 += tile_rows) {
        const Entry* row[tile_rows];
        for (std::size_t r = 0; r < tile_rows; ++r) {
            const std::size_t i = i0 + r < n ? i0 + r : i0;  // padding rows are discarded
            row[r] = band.entries + (i - band.row_begin) * band.padded_length;
        }
        Sums sums[tile_rows][vectors] = {};
        const Entry* panel_g = panel;
        for (std::size_t g = 0; g < group_count; ++g, panel_g += entries * tile_columns) {
            Differences columns[vectors];
            for (std::size_t v = 0; v < vectors; ++v) {
                std::memcpy(&columns[v], panel_g + entries * v * lanes, sizeof(Differences));
            }
            for (std::size_t r = 0; r < tile_rows; ++r) {
                std::int32_t group;
                std::memcpy(&group, row[r] + entries * g, sizeof group);
                const Sums broadcast = Sums{} + group;  // the row's group g in every lane
                Differences row_group;
                std::memcpy(&row_group, &broadcast, sizeof row_group);
                for (std::size_t v = 0; v < vectors; ++v) {
                    const Differences difference = row_group - columns[v];
                    Squares::add_squares(sums[r][v], difference);
                }
            }
        }

        for (std::size_t r = 0; r < tile_rows && i0 + r < n; ++r) {
            const std::size_t i = i0 + r;
            if (i < j0 && j_end == j0 + tile_columns) {
                // Every column of the tile is a pair of row i, and they are contiguous in the triangle.
                double* row_pairs = pairs + condensed_pair_index(i, j0, n);
                for (std::size_t v = 0; v < vectors; ++v) {
                    store_roots(row_pairs + v * lanes, sums[r][v]);
                }
                continue;
            }
            for (std::size_t column = 0; column < tile_columns; ++column) {
                const std::size_t j = j0 + column;
                if (j > i && j < j_end) {
                    const std::int32_t sum = sums[r][column / lanes][column % lanes];
                    pairs[condensed_pair_index(i, j, n)] = std::sqrt(static_cast<double>(sum));
                }
            }
        }
    }
}
#endif

}  // namespace detail
}  // namespace zelkor
