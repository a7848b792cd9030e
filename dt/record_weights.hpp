#pragma once
// How the growth counts training records: each once, as `DT::train` does, or
// by weight, a record of weight w counting as w copies of it would, in the
// class counts, the entropies and the sizes the leaf rules compare.

#include <cstddef>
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

}  // namespace zelkor
