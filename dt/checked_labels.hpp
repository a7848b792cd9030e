#pragma once
// Every label training receives is checked where it is received.

#include <stdexcept>
#include <utility>

namespace zelkor {

/// `response` whose every answer is checked: -1 marks "no label" in the tree,
/// so no label may be negative.
///
/// \tparam Response  callable as `int(const Record&)`.
template <class Response>
class CheckedLabels {
public:
    explicit CheckedLabels(const Response& response) : response_(response) {}

    /// \throws std::runtime_error on a negative label; whatever `response` throws.
    template <class Record>
    int operator()(const Record& record) const {
        const int label = response_(record);
        if (label < 0) {
            throw std::runtime_error("Error in input dataset: negative labels are not allowed. Learning cancelled");
        }
        return label;
    }

private:
    const Response& response_;
};

}  // namespace zelkor
