#pragma once
// The random answer of a counting leaf.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelkor {

/// Draws a class index with probability proportional to its count.
///
/// Written out rather than taken from a standard distribution, whose output
/// for the same generator differs between library versions: r is drawn
/// uniformly from 0..T-1 by rejection (s = (2^32 - 1) / T; generator outputs
/// at or above T * s are thrown away; r = x / s), and the answer is the
/// first class whose running count exceeds r, so a class of count 0 is never
/// drawn.
///
/// \tparam Generator  `generator()` yields a value below 2^32.
/// \pre the counts are non-negative and sum to at least 1.
template <class Generator>
std::size_t draw_class_index(const std::vector<int>& class_counts, Generator& generator) {
    std::vector<int> running_sums(class_counts.size());
    int sum = 0;
    for (std::size_t k = 0; k < class_counts.size(); ++k) {
        sum += class_counts[k];
        running_sums[k] = sum;
    }
    const auto total = static_cast<std::uint32_t>(sum);
    const std::uint32_t step = 4294967295u / total;
    std::uint32_t x = static_cast<std::uint32_t>(generator());
    while (x >= total * step) {
        x = static_cast<std::uint32_t>(generator());
    }
    const auto r = static_cast<int>(x / step);
    std::size_t k = 0;
    while (!(running_sums[k] > r)) {
        ++k;
    }
    return k;
}

}  // namespace zelkor
