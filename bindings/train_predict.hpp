#pragma once
// The native functions behind DT.train and DT.predict.

#include <vector>

#include "bindings/constructed_caster.hpp"
#include "bindings/dimension.hpp"
#include "bindings/record_handle.hpp"
#include "bindings/response.hpp"
#include "dt/tree.hpp"

using NativeDT = zelkor::DT<RecordHandle>;

/// Grows a new tree in `classifier` from `payments`, labelled by `response`.
void train_binding(NativeDT& classifier, const std::vector<RecordHandle>& payments,
                   const std::vector<Dimension>& dimensions, const HostResponse& response);

/// One label per record of `data`, in order.
std::vector<int> predict_binding(const NativeDT& classifier, const std::vector<RecordHandle>& data,
                                 const std::vector<Dimension>& dimensions);
