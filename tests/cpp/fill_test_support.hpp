#pragma once
// What the Euclidean fill of distance tables is checked against: the plain
// scalar loop, whose values every kernel version must give bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "clustering/distance_matrix.hpp"

namespace fill_test {

using Rows = std::vector<std::vector<double>>;

/// The Euclidean distance over the positions both rows have, summed in order.
inline double scalar_euclidean(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t t = 0; t < std::min(a.size(), b.size()); ++t) {
        const double difference = a[t] - b[t];
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

/// Equal, or both NaN: a NaN entry must give NaN.
inline bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

/// Rows of equal length and the row pointers the fill reads them through.
struct Table {
    Rows rows;
    std::vector<const double*> pointers;

    explicit Table(Rows values) : rows(std::move(values)) {
        for (const auto& row : rows)
            pointers.push_back(row.data());
    }
    zelkor::EqualRows items() const {
        return zelkor::EqualRows{pointers.data(), rows.size(), rows.empty() ? 0 : rows[0].size()};
    }
};

/// Every pair j >= first_new of the condensed `pairs` against the scalar
/// loop; the pairs before it must still hold `unset`.
inline void expect_scalar_values(const std::vector<double>& pairs, const Rows& rows, std::size_t first_new,
                                 double unset) {
    std::size_t position = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j, ++position) {
            const double expected = j >= first_new ? scalar_euclidean(rows[i], rows[j]) : unset;
            ASSERT_TRUE(same_value(pairs[position], expected))
                << "pair " << i << ", " << j << ": " << pairs[position] << " instead of " << expected;
        }
    }
}

}  // namespace fill_test
