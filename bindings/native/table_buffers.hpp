#pragma once
// Square float64 matrices read in place through the buffer protocol.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/thread_end.hpp"
#include "dt/distance_table.hpp"

namespace native {

/// One exported buffer, released when this goes.
class ExportedBuffer {
public:
    /// \throws std::invalid_argument when `object` exports no C-contiguous
    ///         buffer, or no writable one when asked for.
    ExportedBuffer(pybind11::handle object, bool writable) {
        const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) {
            PyErr_Clear();
            throw std::invalid_argument(writable ? "is not a writable C-contiguous array"
                                                 : "is not a C-contiguous array");
        }
    }

    ExportedBuffer(const ExportedBuffer&) = delete;
    ExportedBuffer& operator=(const ExportedBuffer&) = delete;

    ~ExportedBuffer() {
        // A thread being ended holds no lock: the export is left to the host.
        if (!host::thread_being_ended) {
            PyBuffer_Release(&view_);
        }
    }

    const Py_buffer& view() const { return view_; }

private:
    Py_buffer view_{};
};

/// The matrices of a sequence, each C-contiguous float64 of shape (n, n),
/// exported for as long as this lives: they cannot be resized meanwhile.
class TableBuffers {
public:
    /// \throws std::invalid_argument naming the position of a matrix that is
    ///         not a C-contiguous float64 (n, n) array with the others' n.
    explicit TableBuffers(pybind11::handle matrices, bool writable = false) {
        const auto sequence = pybind11::reinterpret_borrow<pybind11::sequence>(matrices);
        for (std::size_t d = 0; d < sequence.size(); ++d) {
            try {
                buffers_.push_back(std::make_unique<ExportedBuffer>(sequence[d], writable));
            } catch (const std::invalid_argument& error) {
                throw std::invalid_argument(where(d) + error.what());
            }
            const Py_buffer& view = buffers_.back()->view();
            const std::size_t n = view.ndim == 2 ? static_cast<std::size_t>(view.shape[0]) : 0;
            if (view.ndim != 2 || view.itemsize != 8 || !is_double(view.format) || view.shape[0] != view.shape[1] ||
                (d > 0 && n != size_)) {
                throw std::invalid_argument(where(d) + "must be a float64 array of shape (n, n), n the same for all");
            }
            size_ = n;
        }
    }

    /// The matrices as tables over n records.
    std::vector<zelkor::SquareTableView> views() const {
        std::vector<zelkor::SquareTableView> views;
        views.reserve(buffers_.size());
        for (const auto& buffer : buffers_) {
            views.emplace_back(static_cast<const double*>(buffer->view().buf), size_);
        }
        return views;
    }

    std::size_t size() const { return size_; }

    /// Matrix d's values, when exported writable.
    double* writable_data(std::size_t d) const { return static_cast<double*>(buffers_[d]->view().buf); }

private:
    static bool is_double(const char* format) {
        return format != nullptr &&
               (std::strcmp(format, "d") == 0 || std::strcmp(format, "<d") == 0 || std::strcmp(format, "=d") == 0);
    }

    static std::string where(std::size_t d) { return "matrix " + std::to_string(d) + " "; }

    std::vector<std::unique_ptr<ExportedBuffer>> buffers_;
    std::size_t size_ = 0;
};

}  // namespace native
