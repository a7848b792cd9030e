#pragma once
// Test doubles for the classifier: records are ints, dimensions and labels
// are plain callables, and every host call can be logged in one shared list.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dt/distance_table.hpp"

namespace tree_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// Host calls in the order they were made, e.g. "d0(1,2)" or "r(3)".
using CallLog = std::vector<std::string>;

/// A dimension over int records; logs "d<name>(a,b)" for every distance asked.
struct TestDimension {
    std::function<double(int, int)> distance;
    CallLog* log = nullptr;
    std::string name = "0";

    double get_distance(int a, int b) const {
        if (log != nullptr) {
            log->push_back("d" + name + "(" + std::to_string(a) + "," + std::to_string(b) + ")");
        }
        return distance(a, b);
    }
};

using TestVariant = std::variant<TestDimension>;

/// Records are points on a line; the distance is how far apart they are.
inline TestVariant line_dimension(CallLog* log = nullptr, std::string name = "0") {
    return TestDimension{[](int a, int b) { return a > b ? double(a - b) : double(b - a); }, log, std::move(name)};
}

/// A dimension entry that holds no dimension, as a variant left empty by a
/// failed assignment.
inline TestVariant valueless_dimension() {
    struct FailingConversion {
        operator TestDimension() const { throw 0; }
    };
    TestVariant variant;
    try {
        variant.emplace<0>(FailingConversion{});
    } catch (int) {
    }
    return variant;
}

/// A label callable that logs "r(record)" and answers `label_of(record)`.
inline std::function<int(const int&)> logged_response(std::function<int(int)> label_of, CallLog* log) {
    return [label_of = std::move(label_of), log](const int& record) {
        if (log != nullptr) {
            log->push_back("r(" + std::to_string(record) + ")");
        }
        return label_of(record);
    };
}

/// Labels records 0..n-1 from a list: record j gets `labels[j]`.
inline std::function<int(const int&)> labels_by_index(std::vector<int> labels, CallLog* log = nullptr) {
    return logged_response([labels = std::move(labels)](int record) { return labels.at(std::size_t(record)); }, log);
}

/// Counts the entries of `log` equal to `entry`.
inline std::size_t count_of(const CallLog& log, const std::string& entry) {
    std::size_t count = 0;
    for (const auto& logged : log) {
        count += logged == entry ? 1 : 0;
    }
    return count;
}

/// The table of host distances between points on a line: |a - b|.
inline zelkor::DistanceTable line_table(const std::vector<double>& positions) {
    zelkor::DistanceTable table(positions.size(), std::vector<double>(positions.size()));
    for (std::size_t a = 0; a < positions.size(); ++a) {
        for (std::size_t b = 0; b < positions.size(); ++b) {
            table[a][b] = std::fabs(positions[a] - positions[b]);
        }
    }
    return table;
}

/// A generator that hands out chosen values, in order.
struct ScriptedGenerator {
    std::vector<std::uint32_t> outputs;
    std::size_t next = 0;

    std::uint32_t operator()() { return outputs.at(next++); }
};

}  // namespace tree_test
