#pragma once
// One axis along which records are compared, measured by the host's callables.

#include <pybind11/pybind11.h>

#include <variant>

/// A counted reference to a host object: a record, a field value or a callable.
using RecordHandle = pybind11::object;

/// The pair of host callables that measures records along one axis.
/// Declared at global scope so that signatures print it as `Dimension`.
class Dimension {
public:
    RecordHandle accessor;  //!< record -> field value
    RecordHandle distance;  //!< (field value, field value) -> number

    Dimension(RecordHandle accessor_, RecordHandle distance_)
        : accessor(std::move(accessor_)), distance(std::move(distance_)) {}

    /// distance(accessor(a), accessor(b)) as a double. The accessor sees `b`
    /// first. Host exceptions propagate as pybind11::error_already_set; a
    /// result that is no number throws pybind11::cast_error.
    double get_distance(RecordHandle a, RecordHandle b) const {
        // Declared in this order so that they are released in the reverse one:
        // the result, then a's value, then b's.
        RecordHandle value_b = accessor(b);
        RecordHandle value_a = accessor(a);
        RecordHandle result = distance(value_a, value_b);
        return result.cast<double>();
    }
};

/// The classifier takes its dimensions as these; `Dimension` is the only kind.
using DimensionVariant = std::variant<Dimension>;
