#pragma once
// One axis along which records are compared, measured by the host's callables.

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "bindings/host_call.hpp"
#include "bindings/record_handle.hpp"

/// Names records in messages by their position in the call's record list.
class RecordNames {
public:
    explicit RecordNames(const std::vector<RecordHandle>& records) : records_(&records) {}

    /// The position of `record` in the list, or -1 for a handle kept
    /// elsewhere (a medoid of the tree).
    long position_of(const RecordHandle& record) const {
        const std::less<const RecordHandle*> before;
        const RecordHandle* first = records_->data();
        const RecordHandle* end = first + records_->size();
        if (before(&record, first) || !before(&record, end)) {
            return -1;
        }
        return static_cast<long>(&record - first);
    }

    /// "for records 3 and 7", "for record 3 and a medoid of the tree", ...
    std::string pair(const RecordHandle& a, const RecordHandle& b) const {
        const long first = position_of(a);
        const long second = position_of(b);
        if (first >= 0 && second >= 0) {
            return "for records " + std::to_string(first) + " and " + std::to_string(second);
        }
        return "for " + one(first) + " and " + one(second);
    }

    /// "for record 12"
    std::string single(const RecordHandle& record) const { return "for " + one(position_of(record)); }

private:
    static std::string one(long position) {
        return position >= 0 ? "record " + std::to_string(position) : "a medoid of the tree";
    }

    const std::vector<RecordHandle>* records_;
};

/// The pair of host callables that measures records along one axis.
/// Declared at global scope so that signatures print it as `Dimension`.
class Dimension {
public:
    RecordHandle accessor;  //!< record -> field value
    RecordHandle distance;  //!< (field value, field value) -> number

    Dimension(RecordHandle accessor_, RecordHandle distance_)
        : accessor(std::move(accessor_)), distance(std::move(distance_)) {}

    /// Where this copy of the dimension serves: its position in the call's
    /// dimension list and the call's records, for messages.
    void serve_at(std::size_t position, const RecordNames& records) {
        position_ = position;
        records_ = &records;
    }

    /// distance(accessor(a), accessor(b)) as a double. The accessor sees `b`
    /// first. Host exceptions propagate as pybind11::error_already_set; a
    /// result that is no number becomes a RuntimeError naming the dimension
    /// and the records.
    double get_distance(const RecordHandle& a, const RecordHandle& b) const {
        // Declared in this order so that they are released in the reverse one:
        // the result, then a's value, then b's.
        const RecordHandle value_b = host::call(accessor, b);
        const RecordHandle value_a = host::call(accessor, a);
        const RecordHandle result = host::call(distance, value_a, value_b);
        const double converted = host::to_double(result, [&] {
            return host::ResultContext{"distance of dimension " + std::to_string(position_),
                                       records_ != nullptr ? records_->pair(a, b) : "", "a real number"};
        });
        host::check_signals();
        return converted;
    }

private:
    std::size_t position_ = 0;
    const RecordNames* records_ = nullptr;
};

/// The classifier takes its dimensions as these; `Dimension` is the only kind.
using DimensionVariant = std::variant<Dimension>;
