#pragma once
// An allocator for the clustering's large buffers (a node's table, the
// triangle of its distances) that takes them from the system directly and
// gives them back as soon as they are freed.
//
// Through malloc, glibc serves such a buffer from its own mapping, and when
// it is freed raises its mapping threshold to the buffer's size: from then on
// buffers up to that size come from the allocating thread's arena, and each
// arena keeps up to twice that size of what it frees at its top. Trees
// growing side by side on threads then each held up to that much more than
// they used (18-36 MB a tree of 1500 records, benchmarks/bench_memory.py),
// which no estimate of their memory can know of. Mapping costs a page fault
// per page that an arena's reused buffer would not: about 1% of the growth's
// time.

#include <cstddef>
#include <limits>
#include <new>

#if (defined(__unix__) || defined(__APPLE__)) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/mman.h>
#define ZELKOR_MAPPED_BUFFERS 1
#endif

namespace zelkor {

/// Buffers of at least this many bytes are mapped: glibc's own threshold
/// before anything raised it.
constexpr std::size_t mapped_buffer_bytes = std::size_t{128} << 10;

/// A std::allocator that maps buffers of `mapped_buffer_bytes` or more
/// (under the sanitizers it leaves them to operator new, so that they check
/// them). Every instance can free what another allocated.
template <class T>
struct MappedAllocator {
    using value_type = T;

    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) {}  // NOLINT(google-explicit-constructor): rebinding

    /// \throws std::bad_alloc when the system gives no memory.
    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
#ifdef ZELKOR_MAPPED_BUFFERS
        if (count * sizeof(T) >= mapped_buffer_bytes) {
            void* mapped = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) {
                throw std::bad_alloc();
            }
            return static_cast<T*>(mapped);
        }
#endif
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    void deallocate(T* buffer, std::size_t count) noexcept {
#ifdef ZELKOR_MAPPED_BUFFERS
        if (count * sizeof(T) >= mapped_buffer_bytes) {
            munmap(buffer, count * sizeof(T));
            return;
        }
#endif
        ::operator delete(buffer);
    }

    template <class U>
    bool operator==(const MappedAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const MappedAllocator<U>&) const {
        return false;
    }
};

}  // namespace zelkor
