#pragma once
// Training: ask the host for every distance and label once, then grow the
// tree breadth first, one split selection per node.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/checked_labels.hpp"
#include "dt/dimension_access.hpp"
#include "dt/distance_table.hpp"
#include "dt/memory_guard.hpp"
#include "dt/preparation.hpp"
#include "dt/split_node.hpp"
#include "dt/tree.hpp"
#include "dt/tree_growth.hpp"

namespace zelkor {

template <class Record>
template <class DimensionVariant>
void DT<Record>::train(const std::vector<Record>& payments, std::vector<DimensionVariant> dimensions,
                       const Response& response, const Interruption& interruption) {
    // Without a dimension there is nothing to split along: keep the model as it is.
    if (dimensions.empty()) {
        return;
    }
    if (payments.empty()) {
        throw std::runtime_error("Error in input dataset: no records to learn from. Learning cancelled");
    }
    // Before anything is allocated or asked of the host: refused now, the
    // training fails cleanly instead of being killed by the system part way.
    check_training_fits(payments.size(), dimensions.size());

    const CheckedLabels<Response> labels(response);
    std::vector<DistanceTable> distance_tables;
    distance_tables.reserve(dimensions.size());
    for (std::size_t d = 0; d < dimensions.size(); ++d) {
        distance_tables.push_back(
            ask_distances_and_labels(dimension_of(dimensions[d]), d, payments, labels, unique_labels, interruption));
    }

    // Grown detached, so that a failure part way leaves the previous tree in
    // place rather than a half-grown one.
    auto new_root = std::make_shared<Node>();
    grow_tree(new_root, payments, unique_labels, labels, entropy_threshold, gain_threshold, GrowthLimits{},
              [&](const std::vector<int>& node_indexes, const std::vector<int>& known_labels) {
                  return split_node<Record>(known_labels, node_indexes, distance_tables, payments, labels,
                                            interruption);
              });
    root = std::move(new_root);
}

}  // namespace zelkor
