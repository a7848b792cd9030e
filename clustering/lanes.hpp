#pragma once
// Vectors of doubles (GCC/Clang vector extension). Lanes2 is SSE2 on x86-64,
// there in every build; code using Lanes4 or Lanes8 must be compiled for
// AVX2 or AVX-512F (see euclidean_kernel.hpp).

#include <cstring>

namespace zelkor {
namespace detail {

typedef double Lanes2 __attribute__((vector_size(2 * sizeof(double))));
typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));
typedef double Lanes8 __attribute__((vector_size(8 * sizeof(double))));

/// Two doubles from `from`, which need not be aligned.
inline Lanes2 load2(const double* from) {
    Lanes2 values;
    std::memcpy(&values, from, sizeof values);
    return values;
}

/// Two doubles to `to`, which need not be aligned.
inline void store2(double* to, Lanes2 values) { std::memcpy(to, &values, sizeof values); }

}  // namespace detail
}  // namespace zelkor
