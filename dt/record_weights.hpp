#pragma once
// How the growth counts training records: each once, as `DT::train` does, or
// by weight, a record of weight w counting as w copies of it would, in the
// class counts, the entropies and the sizes the leaf rules compare.

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelkor {

/// Every training record counts once.
struct EachRecordOnce {
    using Count = int;
    Count of(int) const { return 1; }
    /// How many records `records` stand for.
    std::size_t total(const std::vector<int>& records) const { return records.size(); }
    /// `term` as record `record`'s share of a sum: `term` itself.
    double times(double term, int) const { return term; }
};

/// Training record r counts `weights[r]` times (positive: a record of weight
/// 0 is left out of the growth before it starts).
struct WeightedRecords {
    using Count = double;
    const std::vector<double>& weights;
    Count of(int record) const { return weights[static_cast<std::size_t>(record)]; }
    /// The weights of `records`, summed in their order.
    double total(const std::vector<int>& records) const {
        double sum = 0.0;
        for (const int record : records) {
            sum += of(record);
        }
        return sum;
    }
    double times(double term, int record) const { return of(record) * term; }
};

/// The training records that take part in a growth: those of positive weight.
struct PositiveRecords {
    std::vector<int> records;  //!< in their order
    bool unit_weights = true;  //!< whether each of them weighs 1
};

/// The records of positive weight among n, whose weights are `weights`
/// (empty: 1 each).
/// 	hrows std::invalid_argument, its message starting with `caller`, when
///         `weights` is neither empty nor n weights, a weight is not a finite
///         number >= 0, or every record weighs 0.
inline PositiveRecords positive_records(const std::vector<double>& weights, std::size_t n, const std::string& caller) {
    if (!weights.empty() && weights.size() != n) {
        throw std::invalid_argument(caller + ": " + std::to_string(weights.size()) + " weights for " +
                                    std::to_string(n) + " records");
    }
    PositiveRecords positive;
    for (std::size_t r = 0; r < n; ++r) {
        const double weight = weights.empty() ? 1.0 : weights[r];
        if (!(weight >= 0.0 && weight <= std::numeric_limits<double>::max())) {
            throw std::invalid_argument(caller + ": the weight of record " + std::to_string(r) + " is " +
                                        std::to_string(weight) + ", not a finite number >= 0");
        }
        if (weight > 0.0) {
            positive.records.push_back(static_cast<int>(r));
            positive.unit_weights = positive.unit_weights && weight == 1.0;
        }
    }
    if (positive.records.empty()) {
        throw std::invalid_argument(caller + ": every record weighs 0, so there is nothing to grow from");
    }
    return positive;
}

}  // namespace zelkor
