#pragma once
// Filling the leaves of a growing tree.

#include <cmath>
#include <cstddef>
#include <ostream>
#include <vector>

namespace zelkor {

/// Makes `node` a counting leaf over the training records `records`: one
/// count per known label of how many of the records carry it.
///
/// The label is asked for afresh for every class index, so each record costs
/// `unique_labels.size()` calls of `response`; a label that is not known is
/// counted nowhere. An empty record set still becomes a leaf (all counts 0),
/// after a diagnostic line on `diagnostics`.
template <class Node, class Record, class Response>
void make_counting_leaf(Node& node, const std::vector<int>& records, const std::vector<Record>& payments,
                        const std::vector<int>& unique_labels, const Response& response, std::ostream& diagnostics) {
    if (records.empty()) {
        diagnostics << "\nSomething went wrong: empty dataset obtained!\n";
    }
    // One count per label known now; a label added while the host is asked
    // is unknown here.
    const std::size_t class_count = unique_labels.size();
    node.class_counts.assign(class_count, 0);
    for (const int record : records) {
        for (std::size_t i = 0; i < class_count; ++i) {
            if (response(payments[static_cast<std::size_t>(record)]) == unique_labels[i]) {
                ++node.class_counts[i];
            }
        }
    }
}

/// Fills a child that the leaf rules stopped, given its cluster's records and
/// entropy. A cluster of entropy 0 is pure: the label of its first record is
/// the answer (one call of `response`), or, when the cluster is empty, every
/// known label gets weight 1. Any other cluster becomes a counting leaf.
template <class Node, class Record, class Response>
void make_leaf_child(Node& child, const std::vector<int>& cluster, double entropy, const std::vector<Record>& payments,
                     const std::vector<int>& unique_labels, const Response& response, std::ostream& diagnostics) {
    // NaN counts as pure, as 0 does.
    const bool pure = entropy <= 0 || std::isnan(entropy);
    if (!pure) {
        make_counting_leaf(child, cluster, payments, unique_labels, response, diagnostics);
    } else if (!cluster.empty()) {
        child.predicted_class = response(payments[static_cast<std::size_t>(cluster.front())]);
    } else {
        child.class_counts.assign(unique_labels.size(), 1);
    }
}

}  // namespace zelkor
