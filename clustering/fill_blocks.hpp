#pragma once
// How a fill of a condensed triangle is cut into blocks that threads share:
// each block is one panel of columns (the items of the higher IDs, packed
// side by side) and a run of rows (the items of the lower IDs). The tile
// kernels (euclidean_kernel.hpp, integer_kernel.hpp) fill one block at a time.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "clustering/interruption.hpp"
#include "clustering/mapped_allocator.hpp"
#include "clustering/shared_work.hpp"

namespace zelkor {
namespace detail {

constexpr std::size_t kernel_tile_rows = 4;  //!< items of lower IDs per tile (broadcast)

/// The pairs (i, j), i < j, with i in [i_begin, i_end) and j in the panel of
/// columns starting at j0.
struct FillBlock {
    std::size_t j0;
    std::size_t i_begin;
    std::size_t i_end;
};

/// The blocks of a fill of the pairs i < j < n with j >= first_new and i in
/// [row_begin, row_end), in panels of `tile_columns` columns. Each block
/// holds about `grain` multiply-adds, in whole tiles of `kernel_tile_rows`
/// rows. Panels run from the last (the most rows) to the first, so that the
/// longest blocks are handed out first.
class FillBlocks {
public:
    /// \pre first_new < n, tile_columns >= 1, row_begin a multiple of
    ///      kernel_tile_rows, row_end a multiple of it or n.
    FillBlocks(std::size_t n, std::size_t first_new, std::size_t length, std::size_t tile_columns, std::size_t grain,
               std::size_t row_begin = 0, std::size_t row_end = static_cast<std::size_t>(-1))
        : first_new_(first_new), tile_columns_(tile_columns), row_begin_(row_begin), row_end_(row_end) {
        const std::size_t block_work = tile_columns * (length == 0 ? 1 : length) * kernel_tile_rows;
        const std::size_t tiles_per_block = (grain + block_work - 1) / block_work;
        block_rows_ = kernel_tile_rows * (tiles_per_block == 0 ? 1 : tiles_per_block);

        const std::size_t panels = (n - first_new + tile_columns - 1) / tile_columns;
        block_starts_.assign(panels + 1, 0);  // block_starts_[p]: panel p's first block
        for (std::size_t p = 0; p < panels; ++p) {
            const std::size_t j0 = panel_start(p);
            const std::size_t j_end = j0 + tile_columns < n ? j0 + tile_columns : n;
            // Rows up to j_end - 2 have pairs in the panel.
            const std::size_t rows_end = row_end < j_end - 1 ? row_end : j_end - 1;
            const std::size_t rows = rows_end > row_begin ? rows_end - row_begin : 0;
            block_starts_[p + 1] = block_starts_[p] + (rows + block_rows_ - 1) / block_rows_;
        }
    }

    std::size_t count() const { return block_starts_.back(); }

    FillBlock block(std::size_t index) const {
        // The last panel starting at or before `index`: panels without blocks are passed over.
        const std::size_t p = static_cast<std::size_t>(
            std::upper_bound(block_starts_.begin(), block_starts_.end(), index) - block_starts_.begin() - 1);
        const std::size_t i_begin = row_begin_ + (index - block_starts_[p]) * block_rows_;
        const std::size_t i_end = i_begin + block_rows_ < row_end_ ? i_begin + block_rows_ : row_end_;
        return FillBlock{panel_start(p), i_begin, i_end};
    }

private:
    std::size_t panel_start(std::size_t p) const {
        const std::size_t panels = block_starts_.size() - 1;
        return first_new_ + (panels - 1 - p) * tile_columns_;
    }

    std::size_t first_new_;
    std::size_t tile_columns_;
    std::size_t row_begin_;
    std::size_t row_end_;
    std::size_t block_rows_ = kernel_tile_rows;
    std::vector<std::size_t> block_starts_;
};

/// Runs `fill(block, scratch, packed)` for every block of a fill (see
/// `FillBlocks`), shared among threads by `share_work`. Each thread has
/// `scratch_size` entries of scratch space of its own, unset until `fill`
/// packs a panel there; `packed` tells whether they already hold the
/// block's panel, packed by the thread's previous block. Every pair is
/// computed whole by one thread, so the values do not depend on how many
/// threads there are.
///
/// \throws whatever `interruption.check()` throws.
template <class Entry, class Fill>
void fill_in_blocks(const FillBlocks& blocks, std::size_t scratch_size, const Interruption& interruption,
                    const Fill& fill) {
    const std::size_t threads = sharing_threads(blocks.count(), interruption);
    UnsetVector<Entry> scratch_of_threads(threads * scratch_size);
    constexpr std::size_t no_panel = static_cast<std::size_t>(-1);
    std::vector<std::size_t> packed_panel(threads, no_panel);  // the j0 a thread's panel holds
    share_work(blocks.count(), interruption, [&](std::size_t index, std::size_t thread) {
        const FillBlock block = blocks.block(index);
        fill(block, scratch_of_threads.data() + thread * scratch_size, packed_panel[thread] == block.j0);
        packed_panel[thread] = block.j0;
    });
}

}  // namespace detail
}  // namespace zelkor
