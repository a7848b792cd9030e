#pragma once
// The preparation phase of training: every distance and label asked of the
// host once, before the tree is grown.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/distance_table.hpp"

namespace zelkor {

/// Copies every entry [j][k], j < k, of a square table of n rows to [k][j],
/// in square blocks small enough that the rows read and the rows written both
/// stay in cache; `row(j)` is where row j's n doubles begin. `interruption`
/// is checked between blocks.
/// \throws whatever `interruption` throws, the table part way mirrored.
template <class RowOf>
void mirror_upper_triangle(std::size_t n, const RowOf& row, const Interruption& interruption = {}) {
    constexpr std::size_t block = 64;
    PacedCheck pace(interruption);
    for (std::size_t j0 = 0; j0 < n; j0 += block) {
        const std::size_t j_end = std::min(n, j0 + block);
        for (std::size_t k0 = j0; k0 < n; k0 += block) {
            const std::size_t k_end = std::min(n, k0 + block);
            pace.done((j_end - j0) * (k_end - k0));
            for (std::size_t k = k0; k < k_end; ++k) {
                double* lower = row(k);
                for (std::size_t j = j0; j < j_end && j < k; ++j) {
                    lower[j] = row(j)[k];
                }
            }
        }
    }
}

/// `mirror_upper_triangle` on a table of training.
inline void mirror_upper_triangle(DistanceTable& table, const Interruption& interruption = {}) {
    mirror_upper_triangle(table.size(), [&table](std::size_t j) { return table[j].data(); }, interruption);
}

/// Asks `dimension` for the distance of every pair of training records (and
/// of each record with itself) and, after each record's row, `response` for
/// that record's label; labels not met before are appended to
/// `unique_labels`, so a label keeps its class index across trainings.
///
/// Distances are asked as get_distance(payments[j], payments[k]) for j, then
/// k = j..n-1, and the value is stored at (j, k) and (k, j).
///
/// \param dimension_position  the dimension's position, for messages.
/// \param response  gives labels that are checked already (`CheckedLabels`).
/// \param interruption  checked while the table is set up and mirrored,
///                      where no host call is made.
/// \throws std::runtime_error on a distance that is not finite, right after
///         the call that returned it; whatever `response` or `interruption` throws.
template <class Record, class Dimension, class Response>
DistanceTable ask_distances_and_labels(const Dimension& dimension, std::size_t dimension_position,
                                       const std::vector<Record>& payments, const Response& response,
                                       std::vector<int>& unique_labels, const Interruption& interruption = {}) {
    const std::size_t n = payments.size();
    DistanceTable table = zero_table(n, interruption);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = j; k < n; ++k) {
            const double distance = dimension.get_distance(payments[j], payments[k]);
            // Clustering and membership compare these values; NaN or infinity
            // would leave records without a nearest medoid.
            if (!std::isfinite(distance)) {
                throw std::runtime_error("Error in input dataset: distance between records " + std::to_string(j) +
                                         " and " + std::to_string(k) + " along dimension " +
                                         std::to_string(dimension_position) + " is not finite. Learning cancelled");
            }
            table[j][k] = distance;  // row j, contiguous; mirrored below
        }
        const int label = response(payments[j]);
        if (std::find(unique_labels.begin(), unique_labels.end(), label) == unique_labels.end()) {
            unique_labels.push_back(label);
        }
    }
    mirror_upper_triangle(table, interruption);
    return table;
}

}  // namespace zelkor
