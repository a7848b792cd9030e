#pragma once
// Arrays that numeric work writes whole before it reads them: sized without
// setting their entries, so that a fill that is interrupted early has not
// first spent as long setting them all to zero, and, when large, on huge
// pages where the system offers them, so that the first touch of each page
// (spread over the fill's slices) and handing the memory back at the end
// (when an interrupted growth unwinds, at once) cost a fraction as much.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelkor {

/// An allocator whose elements are default-initialised (left unset, for
/// numbers) rather than value-initialised when a vector is sized.
template <class T>
class UnsetAllocator {
public:
    using value_type = T;

    /// Arrays from this size on are aligned to, and advised onto, huge pages.
    static constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}

    /// \throws std::bad_alloc
    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        const std::size_t bytes = count * sizeof(T);
        if (bytes < huge_page_bytes) {
            return std::allocator<T>{}.allocate(count);
        }
        void* memory = ::operator new(bytes, std::align_val_t{huge_page_bytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // Advice only: without huge pages (switched off, or none free) the
        // array lies on ordinary pages.
        madvise(memory, bytes / huge_page_bytes * huge_page_bytes, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(memory);
    }

    void deallocate(T* values, std::size_t count) noexcept {
        if (count * sizeof(T) < huge_page_bytes) {
            std::allocator<T>{}.deallocate(values, count);
            return;
        }
        ::operator delete(values, std::align_val_t{huge_page_bytes});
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
    bool operator==(const UnsetAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const UnsetAllocator<U>&) const noexcept {
        return false;
    }
};

/// A vector whose entries are unset when it is sized: every one must be
/// written before it is read.
template <class T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

}  // namespace zelkor
