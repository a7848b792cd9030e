#pragma once
// The classifier's model: the label list, the tree and the two thresholds.

#include <functional>
#include <memory>
#include <vector>

#include "clustering/interruption.hpp"

namespace zelkor {

/// A decision tree over records that it never looks inside.
///
/// \tparam Record  a copyable handle to one record; the tree keeps copies of
///                 the records that became medoids.
///
/// Training and prediction take their dimensions as a vector of variants
/// (`DimensionVariant`) whose only alternative offers
/// `double get_distance(Record a, Record b) const`.
template <class Record>
class DT {
public:
    /// One node of the tree. What it is follows from its fields:
    /// - internal node: `children` and `medoids` non-empty and of equal length,
    ///   `split_dimension` set;
    /// - pure leaf: `predicted_class` holds a label (0 or greater);
    /// - counting leaf: `class_counts` holds one weight per class index;
    /// - blank node: nothing set (every node starts this way).
    struct Node {
        std::vector<std::shared_ptr<Node>> children;  //!< one per cluster, in cluster order
        std::vector<Record> medoids;                  //!< medoids[i] is the medoid of children[i]'s cluster
        int split_dimension = -1;                     //!< dimension position of an internal node
        int predicted_class = -1;                     //!< label of a pure leaf
        std::vector<int> class_counts;                //!< weights of a counting leaf, by class index
    };

    using Response = std::function<int(const Record&)>;

    std::vector<int> unique_labels;  //!< labels met in training; position = class index
    std::shared_ptr<Node> root;      //!< empty until a training has built a tree
    double entropy_threshold;        //!< a child of at most this entropy becomes a leaf
    double gain_threshold;           //!< a node whose split gains at most this stays a leaf

    DT(double entropy_threshold_, double gain_threshold_)
        : entropy_threshold(entropy_threshold_), gain_threshold(gain_threshold_) {}

    /// Grows a new tree from `payments`, labelled by `response`, and installs
    /// it in `root` once it is complete; labels met for the first time are
    /// appended to `unique_labels`. Defined in dt/train.hpp.
    ///
    /// Does nothing when `dimensions` is empty. `interruption` is checked
    /// throughout the clustering, which calls no callable, and says how many
    /// threads may share its numeric work and whether the host's lock is
    /// given up meanwhile (see `share_work`).
    /// \throws std::runtime_error on invalid training data (no records, a
    ///         negative label, a distance that is not finite); NotEnoughMemory
    ///         (a std::bad_alloc) before any callable is called when the
    ///         training would need more memory than the process can get
    ///         (`check_training_fits`); every exception of a callable or of
    ///         `interruption` propagates unchanged. On any failure the
    ///         previous tree stays in `root`; labels already appended stay too.
    template <class DimensionVariant>
    void train(const std::vector<Record>& payments, std::vector<DimensionVariant> dimensions, const Response& response,
               const Interruption& interruption = {});

    /// Appends one label per record of `data` to `output`, drawing at counting
    /// leaves from a generator seeded once per call from the system's random
    /// source. Defined in dt/predict.hpp.
    ///
    /// Opens nothing and calls nothing when there is no tree or no record.
    template <class DimensionVariant>
    void predict(const std::vector<Record>& data, std::vector<DimensionVariant> dimensions,
                 std::vector<int>& output) const;

    /// `predict` with the caller's generator for the draws at counting leaves.
    ///
    /// \tparam Generator  `generator()` yields values below 2^32.
    /// \throws std::out_of_range when a node splits along a dimension beyond
    ///         `dimensions`; std::runtime_error when a record meets no medoid
    ///         below the largest finite distance or reaches a leaf with nothing
    ///         to draw from; every exception of a callable unchanged.
    template <class DimensionVariant, class Generator>
    void predict_with(const std::vector<Record>& data, const std::vector<DimensionVariant>& dimensions,
                      std::vector<int>& output, Generator& generator) const;
};

}  // namespace zelkor
