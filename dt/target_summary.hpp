#pragma once
// The numeric targets of training records, and what a set of them sums to:
// its weight, weighted mean and squared error around that mean.

#include <cstddef>
#include <vector>

namespace zelkor {

/// Training record r's target `values[r]`, counting `weights[r]` times (each
/// once when `weights` is empty). Both are kept by the caller.
struct Targets {
    const std::vector<double>& values;
    const std::vector<double>& weights;  //!< empty, or one per record

    double value(int record) const { return values[static_cast<std::size_t>(record)]; }
    double weight(int record) const { return weights.empty() ? 1.0 : weights[static_cast<std::size_t>(record)]; }
};

/// The targets of a set of records, as a regression node holds them.
struct TargetSummary {
    double weight = 0.0;         //!< the records' summed weight
    double mean = 0.0;           //!< their weighted mean target; 0 for no records
    double squared_error = 0.0;  //!< the sum of weight times squared distance to the mean
    bool constant = true;        //!< whether every target is the same (so too for no records)

    /// The squared error per unit of weight, as a leaf's impurity; 0 for no records.
    double impurity() const { return weight > 0.0 ? squared_error / weight : 0.0; }
};

/// Sums up the targets of `records`, in their order. The mean is taken
/// first and the squared errors around it after, which keeps them accurate
/// whatever the targets' offset. Records of one target have it as their
/// mean exactly and a squared error of 0, whatever rounding would make of
/// the weighted sums.
inline TargetSummary summarize(const Targets& targets, const std::vector<int>& records) {
    TargetSummary summary;
    double weighted_sum = 0.0;
    for (const int record : records) {
        const double weight = targets.weight(record);
        summary.weight += weight;
        weighted_sum += weight * targets.value(record);
        summary.constant = summary.constant && targets.value(record) == targets.value(records.front());
    }
    if (records.empty()) {
        return summary;
    }
    if (summary.constant) {
        summary.mean = targets.value(records.front());
        return summary;
    }
    summary.mean = weighted_sum / summary.weight;
    for (const int record : records) {
        const double deviation = targets.value(record) - summary.mean;
        summary.squared_error += targets.weight(record) * (deviation * deviation);
    }
    return summary;
}

}  // namespace zelkor
