#include "bindings/train_predict.hpp"

#include "bindings/host_call.hpp"
#include "bindings/numeric_work.hpp"
#include "dt/dt.hpp"

namespace {

/// The call's dimensions as the classifier takes them, each copy knowing its
/// position and the call's records for its messages.
std::vector<DimensionVariant> as_variants(const std::vector<Dimension>& dimensions, const RecordNames& records) {
    std::vector<DimensionVariant> variants;
    variants.reserve(dimensions.size());
    for (std::size_t d = 0; d < dimensions.size(); ++d) {
        Dimension& copy = std::get<Dimension>(variants.emplace_back(dimensions[d]));
        copy.serve_at(d, records);
    }
    return variants;
}

}  // namespace

void train_binding(NativeDT& classifier, const std::vector<RecordHandle>& payments,
                   const std::vector<Dimension>& dimensions, const HostResponse& response) {
    const RecordNames records(payments);
    const std::vector<DimensionVariant> variants = as_variants(dimensions, records);
    const NativeDT::Response labels = [&](const RecordHandle& record) { return response.label_of(record, records); };
    // The clustering runs on every usable core with the lock given up, and
    // hears Ctrl-C.
    host::NumericWork numeric_work;
    // The classifier takes its own copy of the list.
    classifier.train(payments, variants, labels, numeric_work.interruption());
}

std::vector<int> predict_binding(const NativeDT& classifier, const std::vector<RecordHandle>& data,
                                 const std::vector<Dimension>& dimensions) {
    const RecordNames records(data);
    const std::vector<DimensionVariant> variants = as_variants(dimensions, records);
    std::vector<int> labels;
    classifier.predict(data, variants, labels);
    return labels;
}
