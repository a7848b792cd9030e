#pragma once
// A grown tree's array handed to Python as a buffer that NumPy reads in place
// (the buffer protocol needs none of the array support that the pinned
// pybind11 line lacks for the newest NumPy).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace native {

/// The values of one array of a tree, row by row, and its shape.
template <class T>
struct NodeBuffer {
    std::vector<T> values;
    std::vector<pybind11::ssize_t> shape;  //!< its entries multiply to values.size()
};

/// The array `values` of `rows` rows of `columns` (0: one dimension), moved into a Python object.
template <class T>
pybind11::object node_buffer(std::vector<T> values, std::size_t rows, std::size_t columns = 0) {
    NodeBuffer<T> buffer{std::move(values), {static_cast<pybind11::ssize_t>(rows)}};
    if (columns > 0) {
        buffer.shape.push_back(static_cast<pybind11::ssize_t>(columns));
    }
    if (rows * std::max<std::size_t>(columns, 1) != buffer.values.size()) {
        throw std::logic_error("a grown tree's array holds " + std::to_string(buffer.values.size()) + " values, not " +
                               std::to_string(rows) + " by " + std::to_string(columns));
    }
    return pybind11::cast(std::move(buffer));
}

/// Binds NodeBuffer<T> as `name`: read-only, C-contiguous.
template <class T>
void bind_node_buffer(pybind11::module_& module, const char* name) {
    pybind11::class_<NodeBuffer<T>>(module, name, pybind11::buffer_protocol(),
                                    "An array of a grown tree; numpy.asarray reads it without a copy.")
        .def_buffer([](NodeBuffer<T>& buffer) {
            std::vector<pybind11::ssize_t> strides(buffer.shape.size(), sizeof(T));
            for (std::size_t axis = buffer.shape.size(); axis-- > 1;) {
                strides[axis - 1] = strides[axis] * buffer.shape[axis];
            }
            return pybind11::buffer_info(buffer.values.data(), sizeof(T), pybind11::format_descriptor<T>::format(),
                                         static_cast<pybind11::ssize_t>(buffer.shape.size()), buffer.shape, strides,
                                         /*readonly=*/true);
        })
        .def(pybind11::pickle(
            [](const NodeBuffer<T>& buffer) {
                return pybind11::make_tuple(pybind11::bytes(reinterpret_cast<const char*>(buffer.values.data()),
                                                            buffer.values.size() * sizeof(T)),
                                            pybind11::cast(buffer.shape));
            },
            [](const pybind11::tuple& state) {
                const std::string bytes = state[0].cast<std::string>();
                NodeBuffer<T> buffer{std::vector<T>(bytes.size() / sizeof(T)),
                                     state[1].cast<std::vector<pybind11::ssize_t>>()};
                std::memcpy(buffer.values.data(), bytes.data(), buffer.values.size() * sizeof(T));
                return buffer;
            }));
}

}  // namespace native
