#pragma once
// The clustering's large buffers (a node's table, the triangle of its
// distances, the fill's scratch): taken from the system directly, given back
// as soon as they are freed, and sized without setting their entries.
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
//
// Every entry is written before it is read, so none is set when a vector is
// sized: an interrupted fill has not first spent as long setting them all to
// zero. Large buffers are advised onto huge pages where the system offers
// them, so that the first touch of each page (spread over the fill's slices)
// and handing the memory back at the end (when an interrupted growth unwinds,
// at once) cost a fraction as much.

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if (defined(__unix__) || defined(__APPLE__)) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/mman.h>
#define ZELKOR_MAPPED_BUFFERS 1
#endif

namespace zelkor {

/// Buffers of at least this many bytes are mapped: glibc's own threshold
/// before anything raised it.
constexpr std::size_t mapped_buffer_bytes = std::size_t{128} << 10;

/// Mapped buffers from this size on are advised onto huge pages.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

/// A std::allocator that maps buffers of `mapped_buffer_bytes` or more
/// (under the sanitizers it leaves them to operator new, so that they check
/// them) and default-initialises the elements of a vector it sizes (leaves
/// numbers unset). Every instance can free what another allocated.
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
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= mapped_buffer_bytes) {
            void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) {
                throw std::bad_alloc();
            }
#if defined(MADV_HUGEPAGE)
            if (bytes >= huge_page_bytes) {
                // Advice only: without huge pages (switched off, or none
                // free) the buffer lies on ordinary pages.
                madvise(mapped, bytes, MADV_HUGEPAGE);
            }
#endif
            return static_cast<T*>(mapped);
        }
#endif
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    void deallocate(T* buffer, [[maybe_unused]] std::size_t count) noexcept {
#ifdef ZELKOR_MAPPED_BUFFERS
        if (count * sizeof(T) >= mapped_buffer_bytes) {
            munmap(buffer, count * sizeof(T));
            return;
        }
#endif
        ::operator delete(buffer);
    }

    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(place)) U;
    }

    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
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

/// A vector whose entries are unset when it is sized, in a buffer that goes
/// back to the system when it is freed: every entry must be written before it
/// is read.
template <class T>
using UnsetVector = std::vector<T, MappedAllocator<T>>;

}  // namespace zelkor
