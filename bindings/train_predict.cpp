#include "bindings/train_predict.hpp"

#include "dt/dt.hpp"

namespace {

std::vector<DimensionVariant> as_variants(const std::vector<Dimension>& dimensions) {
    std::vector<DimensionVariant> variants;
    for (const Dimension& dimension : dimensions) {
        variants.emplace_back(dimension);
    }
    return variants;
}

}  // namespace

void train_binding(NativeDT& classifier, const std::vector<RecordHandle>& payments,
                   const std::vector<Dimension>& dimensions, const Response& response) {
    const std::vector<DimensionVariant> variants = as_variants(dimensions);
    // The classifier takes its own copy of the list.
    classifier.train(payments, variants, response);
}

std::vector<int> predict_binding(const NativeDT& classifier, const std::vector<RecordHandle>& data,
                                 const std::vector<Dimension>& dimensions) {
    const std::vector<DimensionVariant> variants = as_variants(dimensions);
    std::vector<int> labels;
    classifier.predict(data, variants, labels);
    return labels;
}
