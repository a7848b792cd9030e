#pragma once
// The Euclidean fill (euclidean_kernel.hpp) in integer arithmetic, for rows
// whose entries are all integers of small magnitude, as distances between
// strings, Hamming distances and counts are.
//
// The values are the scalar loop's bit for bit: on such rows the loop is
// exact (small_integers.hpp), and the tiles compute the same integer sums
// exactly, converting each to double before the square root.
//
// Each tile subtracts 16-bit entries two positions at a time (vpsubw) and
// adds the two squares of each pair of differences to a 32-bit sum (vpmaddwd,
// or vpdpwssd with VNNI), for AVX-512BW and for AVX2, chosen at run time.
// There is no integer baseline: without AVX2 the double kernel fills.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "clustering/condensed_index.hpp"
#include "clustering/equal_rows.hpp"
#include "clustering/fill_blocks.hpp"
#include "clustering/interruption.hpp"
#include "clustering/kernel_dispatch.hpp"
#include "clustering/shared_work.hpp"
#include "clustering/small_integers.hpp"

#if ZELKOR_KERNEL_DISPATCH
#include <immintrin.h>
#endif

namespace zelkor {
namespace detail {

/// Positions t taken two at a time: the 16-bit entries t = 2q and 2q + 1 of
/// an item share the 32-bit lane of pair q.
inline std::size_t position_pairs(std::size_t length) { return (length + 1) / 2; }

/// Scratch space of one thread: a panel of `tile_columns` columns as 16-bit entries.
inline std::size_t integer_panel_size(std::size_t length, std::size_t tile_columns) {
    return 2 * position_pairs(length) * tile_columns;
}

/// Rows of the items as 16-bit entries, each padded with a 0 to an even
/// length: row i at entries + (i - row_begin) * padded_length.
struct IntegerBand {
    const std::int16_t* entries;
    std::size_t row_begin;
    std::size_t padded_length;
};

/// Runs `body(row_begin, row_end)` over rows [first_row, end_row) of `length`
/// entries, cut into slices of about `interruption.grain()` entries that
/// threads share (`share_work`).
template <class Body>
void share_rows(std::size_t first_row, std::size_t end_row, std::size_t length, const Interruption& interruption,
                const Body& body) {
    const std::size_t row_entries = length == 0 ? 1 : length;
    const std::size_t slice_rows = (interruption.grain() + row_entries - 1) / row_entries;
    const std::size_t slices = (end_row - first_row + slice_rows - 1) / slice_rows;
    share_work(slices, interruption, [&](std::size_t slice, std::size_t) {
        const std::size_t row_begin = first_row + slice * slice_rows;
        body(row_begin, row_begin + slice_rows < end_row ? row_begin + slice_rows : end_row);
    });
}

/// Rows row_begin .. row_end - 1 of `items` into `band`, whose `entries`
/// have room for them. The padding entry after an odd length is left as it
/// is: 0 from the start, as every band puts its rows at the same places.
/// \pre every entry is an integer within `integer_entry_bound(items.length)`.
inline void pack_integer_rows(const EqualRows& items, std::size_t row_begin, std::size_t row_end,
                              const IntegerBand& band, std::int16_t* entries) {
    for (std::size_t i = row_begin; i < row_end; ++i) {
        const double* row = items.rows[i];
        std::int16_t* to = entries + (i - band.row_begin) * band.padded_length;
        for (std::size_t t = 0; t < items.length; ++t) {
            to[t] = static_cast<std::int16_t>(row[t]);
        }
    }
}

/// The panel of columns j0 .. j_end - 1 as 16-bit entries, pair q of column c
/// at panel[2 * (q * tile_columns + c)]: one q reads the pairs of all columns
/// as contiguous vectors. Columns past j_end, and the position past an odd
/// length, are 0.
inline void pack_integer_panel(const EqualRows& items, std::size_t j0, std::size_t j_end, std::size_t tile_columns,
                               std::int16_t* panel) {
    std::fill_n(panel, integer_panel_size(items.length, tile_columns), std::int16_t{0});
    for (std::size_t j = j0; j < j_end; ++j) {
        const double* column = items.rows[j];
        std::int16_t* lane = panel + 2 * (j - j0);
        for (std::size_t t = 0; t < items.length; ++t) {
            lane[2 * (t / 2) * tile_columns + t % 2] = static_cast<std::int16_t>(column[t]);
        }
    }
}

/// One instruction set's integer block fill, with the panel width it works
/// with, and `rows_hold_small_integers` compiled for the same instruction set.
struct IntegerKernelVersion {
    using Check = bool (*)(const EqualRows& items, std::size_t row_begin, std::size_t row_end);
    using Fill = void (*)(const EqualRows& items, const IntegerBand& band, std::size_t j0, std::size_t i_begin,
                          std::size_t i_end, double* pairs, std::int16_t* panel, bool packed);
    const char* name;
    std::size_t tile_columns;
    Check fits;
    Fill fill;
};

#if ZELKOR_KERNEL_DISPATCH
// The tile, the instruction sets' squares, and their instantiations of the
// tile. Each may only be called when the processor supports its instruction
// set. The instantiations are flattened: the tile is compiled inline for
// their instruction set, with the intrinsics it calls.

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
/// \tparam Squares  provides the vector types `Differences` (16-bit lanes)
///                  and `Sums` (32-bit lanes) of one width, the constant
///                  `vectors_per_row`, and `add_squares(Sums& sums, const
///                  Differences& differences)`, adding to each 32-bit lane
///                  the squares of the two differences it holds.
template <class Squares>
inline void fill_integer_block(const EqualRows& items, const IntegerBand& band, std::size_t j0,
                               std::size_t i_begin, std::size_t i_end, double* pairs, std::int16_t* panel,
                               bool packed) {
    using Differences = typename Squares::Differences;
    using Sums = typename Squares::Sums;
    constexpr std::size_t lanes = sizeof(Sums) / sizeof(std::int32_t);
    constexpr std::size_t tile_rows = kernel_tile_rows;
    constexpr std::size_t vectors = Squares::vectors_per_row;
    constexpr std::size_t tile_columns = vectors * lanes;
    const std::size_t n = items.count;
    const std::size_t position_pair_count = position_pairs(items.length);

    const std::size_t j_end = j0 + tile_columns < n ? j0 + tile_columns : n;
    if (!packed) {
        pack_integer_panel(items, j0, j_end, tile_columns, panel);
    }

    // Rows 0 .. j_end - 2 have at least one pair in this panel.
    const std::size_t rows_end = i_end < j_end - 1 ? i_end : j_end - 1;
    for (std::size_t i0 = i_begin; i0 < rows_end; i0 += tile_rows) {
        const std::int16_t* row[tile_rows];
        for (std::size_t r = 0; r < tile_rows; ++r) {
            const std::size_t i = i0 + r < n ? i0 + r : i0;  // padding rows are discarded
            row[r] = band.entries + (i - band.row_begin) * band.padded_length;
        }
        Sums sums[tile_rows][vectors] = {};
        const std::int16_t* panel_q = panel;
        for (std::size_t q = 0; q < position_pair_count; ++q, panel_q += 2 * tile_columns) {
            Differences columns[vectors];
            for (std::size_t v = 0; v < vectors; ++v) {
                std::memcpy(&columns[v], panel_q + 2 * v * lanes, sizeof(Differences));
            }
            for (std::size_t r = 0; r < tile_rows; ++r) {
                std::int32_t pair;
                std::memcpy(&pair, row[r] + 2 * q, sizeof pair);
                const Sums broadcast = Sums{} + pair;  // the row's pair q in every lane
                Differences row_pair;
                std::memcpy(&row_pair, &broadcast, sizeof row_pair);
                for (std::size_t v = 0; v < vectors; ++v) {
                    const Differences difference = row_pair - columns[v];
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


/// AVX2: 8 columns per vector, 2 vectors per row (8 sums of 16 registers).
struct Avx2Squares {
    typedef std::int16_t Differences __attribute__((vector_size(32)));
    typedef std::int32_t Sums __attribute__((vector_size(32)));
    static constexpr std::size_t vectors_per_row = 2;
    __attribute__((target("avx2"))) static void add_squares(Sums& sums, const Differences& differences) {
        sums += reinterpret_cast<Sums>(
            _mm256_madd_epi16(reinterpret_cast<__m256i>(differences), reinterpret_cast<__m256i>(differences)));
    }
};

/// AVX-512BW: 16 columns per vector, 4 vectors per row (16 sums of 32 registers).
struct Avx512Squares {
    typedef std::int16_t Differences __attribute__((vector_size(64)));
    typedef std::int32_t Sums __attribute__((vector_size(64)));
    static constexpr std::size_t vectors_per_row = 4;
    __attribute__((target("avx512bw"))) static void add_squares(Sums& sums, const Differences& differences) {
        sums += reinterpret_cast<Sums>(
            _mm512_madd_epi16(reinterpret_cast<__m512i>(differences), reinterpret_cast<__m512i>(differences)));
    }
};

/// AVX-512BW with VNNI: as `Avx512Squares`, multiplying and adding in one instruction.
struct Avx512VnniSquares : Avx512Squares {
    __attribute__((target("avx512bw,avx512vnni"))) static void add_squares(Sums& sums,
                                                                         const Differences& differences) {
        sums = reinterpret_cast<Sums>(_mm512_dpwssd_epi32(reinterpret_cast<__m512i>(sums),
                                                          reinterpret_cast<__m512i>(differences),
                                                          reinterpret_cast<__m512i>(differences)));
    }
};

__attribute__((target("avx2"), flatten)) inline bool rows_hold_small_integers_avx2(const EqualRows& items,
                                                                                  std::size_t row_begin,
                                                                                  std::size_t row_end) {
    return rows_hold_small_integers(items, row_begin, row_end);
}

__attribute__((target("avx512bw"), flatten)) inline bool rows_hold_small_integers_avx512(const EqualRows& items,
                                                                                       std::size_t row_begin,
                                                                                       std::size_t row_end) {
    return rows_hold_small_integers(items, row_begin, row_end);
}

__attribute__((target("avx2"), flatten)) inline void fill_integer_block_avx2(
    const EqualRows& items, const IntegerBand& band, std::size_t j0, std::size_t i_begin, std::size_t i_end,
    double* pairs, std::int16_t* panel, bool packed) {
    fill_integer_block<Avx2Squares>(items, band, j0, i_begin, i_end, pairs, panel, packed);
}

__attribute__((target("avx512bw"), flatten)) inline void fill_integer_block_avx512(
    const EqualRows& items, const IntegerBand& band, std::size_t j0, std::size_t i_begin, std::size_t i_end,
    double* pairs, std::int16_t* panel, bool packed) {
    fill_integer_block<Avx512Squares>(items, band, j0, i_begin, i_end, pairs, panel, packed);
}

__attribute__((target("avx512bw,avx512vnni"), flatten)) inline void fill_integer_block_avx512_vnni(
    const EqualRows& items, const IntegerBand& band, std::size_t j0, std::size_t i_begin, std::size_t i_end,
    double* pairs, std::int16_t* panel, bool packed) {
    fill_integer_block<Avx512VnniSquares>(items, band, j0, i_begin, i_end, pairs, panel, packed);
}
#endif

/// Every integer version this processor can run, the widest last; none
/// without AVX2.
inline std::vector<IntegerKernelVersion> supported_integer_kernels() {
    std::vector<IntegerKernelVersion> versions;
#if ZELKOR_KERNEL_DISPATCH
    if (__builtin_cpu_supports("avx2")) {
        versions.push_back({"avx2 integer", 8 * Avx2Squares::vectors_per_row, rows_hold_small_integers_avx2,
                            fill_integer_block_avx2});
    }
    if (__builtin_cpu_supports("avx512bw")) {
        versions.push_back({"avx512 integer", 16 * Avx512Squares::vectors_per_row, rows_hold_small_integers_avx512,
                            fill_integer_block_avx512});
    }
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni")) {
        versions.push_back({"avx512 vnni integer", 16 * Avx512VnniSquares::vectors_per_row,
                            rows_hold_small_integers_avx512, fill_integer_block_avx512_vnni});
    }
#endif
    return versions;
}

/// The widest integer version this processor supports, if any.
inline std::optional<IntegerKernelVersion> best_integer_kernel() {
    const std::vector<IntegerKernelVersion> versions = supported_integer_kernels();
    if (versions.empty()) {
        return std::nullopt;
    }
    return versions.back();
}

/// Whether the integer path takes `items`: `rows_hold_small_integers` for
/// all of them, checked by `kernel` in slices of rows shared among threads.
inline bool holds_small_integers(const EqualRows& items, const Interruption& interruption,
                                 const IntegerKernelVersion& kernel) {
    std::atomic<bool> misfit{false};
    share_rows(0, items.count, items.length, interruption, [&](std::size_t row_begin, std::size_t row_end) {
        // Once one slice fails, the others need not be read.
        if (!misfit.load(std::memory_order_relaxed) && !kernel.fits(items, row_begin, row_end)) {
            misfit.store(true, std::memory_order_relaxed);
        }
    });
    return !misfit.load();
}

/// Rows packed at a time. Each thread converts a panel once per band it
/// works on: with a thousand rows, a small share of the band's work. The
/// band's copy stays small beside the triangle, whatever the item count.
constexpr std::size_t integer_band_rows = 1024;

/// `fill_equal_length_euclidean` in integer arithmetic, by `kernel`: the rows
/// band after band, each band packed and then its blocks filled by threads
/// sharing them.
///
/// \param band_rows  a multiple of `kernel_tile_rows`.
/// \pre holds_small_integers(items, ...), first_new < items.count.
inline void fill_integer_euclidean(const EqualRows& items, std::size_t first_new, double* pairs,
                                   const Interruption& interruption, const IntegerKernelVersion& kernel,
                                   std::size_t band_rows = integer_band_rows) {
    const std::size_t n = items.count;
    const std::size_t padded_length = 2 * position_pairs(items.length);
    std::vector<std::int16_t> band_entries((band_rows < n ? band_rows : n) * padded_length, 0);
    // Rows from n - 1 on have no pairs.
    for (std::size_t row_begin = 0; row_begin + 1 < n; row_begin += band_rows) {
        const std::size_t row_end = row_begin + band_rows < n ? row_begin + band_rows : n;
        const IntegerBand band{band_entries.data(), row_begin, padded_length};
        share_rows(row_begin, row_end, items.length, interruption, [&](std::size_t begin, std::size_t end) {
            pack_integer_rows(items, begin, end, band, band_entries.data());
        });
        const FillBlocks blocks(n, first_new, items.length, kernel.tile_columns, interruption.grain(), row_begin,
                                row_end);
        fill_in_blocks<std::int16_t>(
            blocks, integer_panel_size(items.length, kernel.tile_columns), interruption,
            [&](const FillBlock& block, std::int16_t* panel, bool packed) {
                kernel.fill(items, band, block.j0, block.i_begin, block.i_end, pairs, panel, packed);
            });
    }
}

}  // namespace detail
}  // namespace zelkor
