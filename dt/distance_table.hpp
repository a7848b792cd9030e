#pragma once
// The host distances along one dimension, asked for once per training.

#include <vector>

namespace zelkor {

/// A full square table over all training records: entry [a][b] is the host
/// distance between records a and b along one dimension, equal to [b][a].
/// The diagonal holds what the host said for a record with itself; it is not
/// forced to 0.
using DistanceTable = std::vector<std::vector<double>>;

}  // namespace zelkor
