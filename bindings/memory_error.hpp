#pragma once
// Raises MemoryError with the modules' advice for a training the core refused
// for lack of memory (zelkor::NotEnoughMemory).

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "bindings/memory_advice.hpp"
#include "dt/memory_guard.hpp"

namespace memory_advice {

/// For `pybind11::register_local_exception_translator`: other exceptions go
/// on to the next translator.
inline void translate_not_enough_memory(std::exception_ptr raised) {
    try {
        if (raised) {
            std::rethrow_exception(raised);
        }
    } catch (const zelkor::NotEnoughMemory& refused) {
        PyErr_SetString(PyExc_MemoryError, refusal(refused.shortfall()).c_str());
    }
}

}  // namespace memory_advice
