#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace djvuconvert {

// An allocator whose elements start out unset: a page buffer that is written in full before
// it is read need not be cleared first (tens of MB a page).
template <typename T>
struct UnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Bytes that are written before they are read.
using RawBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

}  // namespace djvuconvert
