/*
 * Appends one class label to `output` for each record, in the order of `data`. `predict` seeds a
 * fresh generator and hands over to `predict_with`, which does the descent with whatever generator
 * its caller supplies. A leaf gives either its stored class or one drawn from its class counts, so
 * the same generator serves successive records and their order matters. When a record throws, the
 * labels of the records before it stay in `output`.
 */
#pragma once
// Prediction: walk each record from the root to a leaf by its nearest medoid.

#include <cfloat>
#include <cstddef>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dt/class_draw.hpp"
#include "dt/dimension_access.hpp"
#include "dt/tree.hpp"

namespace zelkor {

template <class Record>
template <class DimensionVariant>
void DT<Record>::predict(const std::vector<Record>& data, std::vector<DimensionVariant> dimensions,
                         std::vector<int>& output) const {
    // Nothing to do: open no random device and call no host callable.
    if (!root || data.empty()) {
        return;
    }
    std::random_device device("default");
    std::mt19937 generator(device());
    predict_with(data, dimensions, output, generator);
}

template <class Record>
template <class DimensionVariant, class Generator>
void DT<Record>::predict_with(const std::vector<Record>& data, const std::vector<DimensionVariant>& dimensions,
                              std::vector<int>& output, Generator& generator) const {
    if (!root) {
        return;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Our own reference per record: a training on another thread may
        // replace `root` while the host callables run.
        std::shared_ptr<const Node> node = root;
        std::size_t depth = 0;
        while (!node->children.empty()) {
            // The cast turns -1 into a huge position, so the value is used as an index only after
            // the check below has passed.
            const auto position = static_cast<std::size_t>(node->split_dimension);
            if (node->split_dimension < 0 || position >= dimensions.size()) {
                throw std::out_of_range("Cannot predict record " + std::to_string(i) + ": the node at depth " +
                                        std::to_string(depth) + " splits along dimension " +
                                        std::to_string(node->split_dimension) + ", but only " +
                                        std::to_string(dimensions.size()) + " dimensions were given");
            }
            const auto& dimension = dimension_of(dimensions[position]);
            // With distances 4, 2, 2 this becomes 0, then 1, and stays 1. It stays -1 when no
            // distance is below DBL_MAX, which the check after the loop relies on.
            int nearest = -1;
            double nearest_distance = DBL_MAX;
            for (std::size_t j = 0; j < node->medoids.size(); ++j) {
                const double distance = dimension.get_distance(data[i], node->medoids[j]);
                // Strictly smaller only: ties go to the lower position, NaN never wins.
                if (distance < nearest_distance) {
                    nearest_distance = distance;
                    nearest = static_cast<int>(j);
                }
            }
            if (nearest < 0) {
                throw std::runtime_error("Cannot predict record " + std::to_string(i) +
                                         ": every distance to the medoids of the node at depth " +
                                         std::to_string(depth) + " along dimension " + std::to_string(position) +
                                         " is NaN, infinite or the largest finite double");
            }
            // Medoids and children run in parallel: medoid j leads to child j, so both must keep
            // the same order.
            node = node->children[static_cast<std::size_t>(nearest)];
            ++depth;
        }

        // A stored class other than -1 settles the record without touching the generator.
        if (node->predicted_class != -1) {
            output.push_back(node->predicted_class);
            continue;
        }
        int total = 0;
        for (const int count : node->class_counts) {
            total += count;
        }
        if (total <= 0) {
            throw std::runtime_error("Cannot predict record " + std::to_string(i) + ": the leaf it reaches at depth " +
                                     std::to_string(depth) + " has no class counts to draw from");
        }
        // The drawn position in `class_counts` also indexes `unique_labels`, so a label must keep
        // its class index for as long as the tree is used.
        output.push_back(unique_labels[draw_class_index(node->class_counts, generator)]);
    }
}

}  // namespace zelkor
