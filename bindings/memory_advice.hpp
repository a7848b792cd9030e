#pragma once
// What the modules tell a user whose training is refused for lack of memory:
// the core's account of the need and of what is available, and what to do
// instead in this package's terms.

#include <cstddef>
#include <string>

#include "dt/memory_guard.hpp"

namespace memory_advice {

/// The refusal of a training short of memory, as both modules word it: the
/// need and what is available, then fewer records (about how many would fit)
/// or a forest of samples.
inline std::string refusal(const zelkor::MemoryShortfall& shortfall) {
    std::string fewer = "Train on fewer records: the need grows as the square of their number";
    if (const std::size_t fitting = zelkor::records_that_fit(shortfall); fitting > 0) {
        fewer += ", and about " + std::to_string(fitting) + " would fit";
    }
    return zelkor::shortfall_text(shortfall) + ". " + fewer +
           ". Or train a forest whose trees each learn from a sample of the records: "
           "dt_sklearn.DTForestClassifier(max_samples=...). Learning cancelled";
}

}  // namespace memory_advice
