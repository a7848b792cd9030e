#pragma once
// Random draws that growth makes from a tree's seed, reproducible on every
// platform: only the generator's outputs, which the standard fixes, are
// used, never its distributions.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace zelkor {

/// `count` of the positions 0 .. `total` - 1, ascending: the first `count`
/// of a Fisher-Yates shuffle driven by `generator`.
inline std::vector<std::size_t> draw_positions(std::size_t total, std::size_t count, std::mt19937_64& generator) {
    std::vector<std::size_t> positions(total);
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = i + static_cast<std::size_t>(generator() % (total - i));
        std::swap(positions[i], positions[j]);
    }
    positions.resize(count);
    std::sort(positions.begin(), positions.end());
    return positions;
}

}  // namespace zelkor
