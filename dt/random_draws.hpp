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

/// One position of `weights` drawn with probability proportional to its
/// weight, from one output of `generator` (53 of its bits as a fraction of
/// the total); a position of weight 0 is never drawn. Empty `weights` draw
/// uniformly among `count` positions, by `generator() % count`.
/// \pre `weights` empty or `count` non-negative weights, some positive; `count` >= 1.
inline std::size_t draw_weighted_position(const std::vector<double>& weights, std::size_t count,
                                          std::mt19937_64& generator) {
    if (weights.empty()) {
        return static_cast<std::size_t>(generator() % count);
    }
    double total = 0.0;
    for (const double weight : weights) {
        total += weight;
    }
    const double point = static_cast<double>(generator() >> 11) * 0x1.0p-53 * total;
    double reached = 0.0;
    std::size_t last_positive = 0;
    for (std::size_t p = 0; p < weights.size(); ++p) {
        reached += weights[p];
        if (weights[p] > 0.0) {
            if (point < reached) {
                return p;
            }
            last_positive = p;
        }
    }
    return last_positive;  // rounding left the point at the very end
}

}  // namespace zelkor
