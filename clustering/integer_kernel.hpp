#pragma once
// The Euclidean fill (euclidean_kernel.hpp) in integer arithmetic, for rows
// whose entries are all integers of small magnitude, as distances between
// strings, Hamming distances and counts are.
//
// The values are the scalar loop's bit for bit: on such rows the loop is
// exact (small_integers.hpp), and the tiles compute the same integer sums
// exactly, converting each to double before the square root.
//
// A table takes the narrowest tier its entries fit (`small_integer_tier`):
// bytes when every entry is within 63 and the processor has AVX-512 VNNI,
// else 16-bit words. The instruction sets' tiles are in integer_squares.hpp,
// chosen at run time. There is no integer baseline: without AVX2 the double
// kernel fills.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "clustering/equal_rows.hpp"
#include "clustering/fill_blocks.hpp"
#include "clustering/integer_squares.hpp"
#include "clustering/integer_tile.hpp"
#include "clustering/interruption.hpp"
#include "clustering/kernel_dispatch.hpp"
#include "clustering/mapped_allocator.hpp"
#include "clustering/shared_work.hpp"
#include "clustering/small_integers.hpp"

namespace zelkor {
namespace detail {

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

/// One instruction set's integer block fills, with the panel width they work
/// with, and `small_integer_tier` compiled for the same instruction set.
struct IntegerKernelVersion {
    using Check = IntegerTier (*)(const EqualRows& items, std::size_t row_begin, std::size_t row_end);
    template <class Entry>
    using Fill = void (*)(const EqualRows& items, const IntegerBand<Entry>& band, std::size_t j0, std::size_t i_begin,
                          std::size_t i_end, double* pairs, Entry* panel, bool packed);
    const char* name;
    std::size_t tile_columns;
    Check tier;
    Fill<std::int16_t> fill_words;
    Fill<std::int8_t> fill_bytes;  //!< none: tables of bytes are filled as words

    /// The tier a table of tier `fits` is filled in by this version.
    IntegerTier filled_as(IntegerTier fits) const {
        return fits == IntegerTier::bytes && fill_bytes == nullptr ? IntegerTier::words : fits;
    }
};

/// Every integer version this processor can run, the widest last; none
/// without AVX2.
inline std::vector<IntegerKernelVersion> supported_integer_kernels() {
    std::vector<IntegerKernelVersion> versions;
#if ZELKOR_KERNEL_DISPATCH
    if (__builtin_cpu_supports("avx2")) {
        versions.push_back({"avx2 integer", 8 * Avx2Squares::vectors_per_row, small_integer_tier_avx2,
                            fill_integer_block_avx2, nullptr});
    }
    if (__builtin_cpu_supports("avx512bw")) {
        versions.push_back({"avx512 integer", 16 * Avx512Squares::vectors_per_row, small_integer_tier_avx512,
                            fill_integer_block_avx512, nullptr});
    }
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni")) {
        static_assert(Avx512VnniSquares::vectors_per_row == Avx512VnniByteSquares::vectors_per_row,
                      "both tiers of a version fill panels of one width");
        versions.push_back({"avx512 vnni integer", 16 * Avx512VnniSquares::vectors_per_row, small_integer_tier_avx512,
                            fill_integer_block_avx512_vnni, fill_byte_block_avx512_vnni});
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

/// The tier of `items`: `small_integer_tier` of all of them, checked by
/// `kernel` in slices of rows shared among threads.
inline IntegerTier small_integer_tier(const EqualRows& items, const Interruption& interruption,
                                      const IntegerKernelVersion& kernel) {
    std::atomic<bool> misfit{false};
    std::atomic<bool> wide{false};
    share_rows(0, items.count, items.length, interruption, [&](std::size_t row_begin, std::size_t row_end) {
        // Once one slice fails, the others need not be read.
        if (misfit.load(std::memory_order_relaxed)) {
            return;
        }
        const IntegerTier tier = kernel.tier(items, row_begin, row_end);
        if (tier == IntegerTier::none) {
            misfit.store(true, std::memory_order_relaxed);
        } else if (tier == IntegerTier::words) {
            wide.store(true, std::memory_order_relaxed);
        }
    });
    return misfit.load() ? IntegerTier::none : wide.load() ? IntegerTier::words : IntegerTier::bytes;
}

/// Whether the integer path takes `items`, in either tier.
inline bool holds_small_integers(const EqualRows& items, const Interruption& interruption,
                                 const IntegerKernelVersion& kernel) {
    return small_integer_tier(items, interruption, kernel) != IntegerTier::none;
}

/// Rows packed at a time. Each thread converts a panel once per band it
/// works on: with a thousand rows, a small share of the band's work. The
/// band's copy stays small beside the triangle, whatever the item count.
constexpr std::size_t integer_band_rows = 1024;

/// `fill_integer_euclidean` in entries of type `Entry`, by `fill`.
template <class Entry>
void fill_integer_euclidean_as(const EqualRows& items, std::size_t first_new, double* pairs,
                               const Interruption& interruption, std::size_t tile_columns,
                               IntegerKernelVersion::Fill<Entry> fill, std::size_t band_rows) {
    const std::size_t n = items.count;
    const std::size_t padded_length = lane_entries<Entry> * position_groups<Entry>(items.length);
    UnsetVector<Entry> band_entries((band_rows < n ? band_rows : n) * padded_length);  // packed before it is read
    // Rows from n - 1 on have no pairs.
    for (std::size_t row_begin = 0; row_begin + 1 < n; row_begin += band_rows) {
        const std::size_t row_end = row_begin + band_rows < n ? row_begin + band_rows : n;
        const IntegerBand<Entry> band{band_entries.data(), row_begin, padded_length};
        share_rows(row_begin, row_end, items.length, interruption, [&](std::size_t begin, std::size_t end) {
            pack_integer_rows(items, begin, end, band, band_entries.data());
        });
        const FillBlocks blocks(n, first_new, items.length, tile_columns, interruption.grain(), row_begin, row_end);
        fill_in_blocks<Entry>(blocks, integer_panel_size<Entry>(items.length, tile_columns), interruption,
                              [&](const FillBlock& block, Entry* panel, bool packed) {
                                  fill(items, band, block.j0, block.i_begin, block.i_end, pairs, panel, packed);
                              });
    }
}

/// `fill_equal_length_euclidean` in integer arithmetic, by `kernel` in the
/// tier it fills `tier` as: the rows band after band, each band packed and
/// then its blocks filled by threads sharing them.
///
/// \param band_rows  a multiple of `kernel_tile_rows`.
/// \pre `tier` is not none, and every entry fits it (`small_integer_tier`);
///      first_new < items.count.
inline void fill_integer_euclidean(const EqualRows& items, std::size_t first_new, double* pairs,
                                   const Interruption& interruption, const IntegerKernelVersion& kernel,
                                   IntegerTier tier, std::size_t band_rows = integer_band_rows) {
    if (kernel.filled_as(tier) == IntegerTier::bytes) {
        fill_integer_euclidean_as<std::int8_t>(items, first_new, pairs, interruption, kernel.tile_columns,
                                               kernel.fill_bytes, band_rows);
    } else {
        fill_integer_euclidean_as<std::int16_t>(items, first_new, pairs, interruption, kernel.tile_columns,
                                                kernel.fill_words, band_rows);
    }
}

}  // namespace detail
}  // namespace zelkor
