#pragma once
// Whether the fill kernels (euclidean_kernel.hpp, integer_kernel.hpp) are
// compiled for several instruction sets, the widest one the processor
// supports being chosen at run time (GCC or Clang on x86-64), or in their
// baseline version alone. A build may define ZELKOR_KERNEL_BASELINE_ONLY to
// compile the baseline version alone.

#if defined(__GNUC__) && defined(__x86_64__) && !defined(ZELKOR_KERNEL_BASELINE_ONLY)
#define ZELKOR_KERNEL_DISPATCH 1
#else
#define ZELKOR_KERNEL_DISPATCH 0
#endif
