/*
 * Replaces the program's global operator new and delete so that a thread holding an
 * AllocationBudget draws every allocation from a per-thread byte allowance. Each new form funnels
 * into allocate, which checks fits, allocates, then charges the block with counted. Each delete
 * form funnels into release, which credits the block back with released before freeing it. The
 * allowance lives only in thread-local state that the constructor sets and the destructor switches
 * off, so other threads are never limited. Under the address sanitizer, only the class compiles
 * and none of the replacements do.
 */
#include "allocationbudget.h"

#include "sanitizer.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace toolsafety {

namespace {

// The budget of the calling thread: what it may still allocate, and whether it ran out.
thread_local bool t_active = false;
// Signed, so it can drop below zero when a block's usable size exceeds the request, after which
// fits refuses everything.
thread_local long long t_left = 0;
thread_local bool t_exceeded = false;

}  // namespace

AllocationBudget::AllocationBudget(std::size_t bytes) noexcept {
    // Capping at 2^62 keeps the converted value positive, since a size_t above the long long range
    // would turn negative. Each new budget also clears the previous exceeded flag.
    t_left = static_cast<long long>(std::min<std::size_t>(bytes, std::size_t{1} << 62));
    t_exceeded = false;
    t_active = true;
}

AllocationBudget::~AllocationBudget() {
    // Only deactivates: t_left and t_exceeded keep their values, so exceeded() on this object
    // still reports the outcome.
    t_active = false;
}

bool AllocationBudget::exceeded() const noexcept {
    return t_exceeded;
}

bool AllocationBudget::enforced() noexcept {
#ifdef VC_ADDRESS_SANITIZER
    // With the sanitizer the replacement operators are not built, so nothing ever refuses an
    // allocation.
    return false;
#else
    return true;
#endif
}

}  // namespace toolsafety

#ifndef VC_ADDRESS_SANITIZER

namespace {

using toolsafety::t_active;
using toolsafety::t_exceeded;
using toolsafety::t_left;

// Whether `size` more bytes fit the thread's budget (always, when none stands).
bool fits(std::size_t size) noexcept {
    // A request above 2^62 is compared as 2^62, which any smaller allowance refuses.
    return !t_active || static_cast<long long>(std::min<std::size_t>(size, 1ULL << 62)) <= t_left;
}

void counted(void* block) noexcept {
    // Charges the allocator's usable size rather than the request: if 40 bytes come back as a
    // 56-byte block, a budget of 100 drops to 44.
    if (t_active && block) t_left -= static_cast<long long>(malloc_usable_size(block));
}

void released(void* block) noexcept {
    if (t_active && block) t_left += static_cast<long long>(malloc_usable_size(block));
}

// What operator new does: allocate, or call the new-handler (DjVuLibre's throws its own
// out-of-memory error) and try again, or fail.
void* allocate(std::size_t size, std::size_t alignment, bool mayThrow) {
    // A zero-byte request still needs a distinct non-null pointer.
    if (size == 0) size = 1;
    for (;;) {
        void* block = nullptr;
        if (fits(size)) {
            // The plain forms pass alignment 0, which malloc's own alignment covers.
            if (alignment <= alignof(std::max_align_t)) {
                block = std::malloc(size);
            } else if (posix_memalign(&block, alignment, size) != 0) {
                block = nullptr;
            }
        } else {
            // Refused without touching malloc; control still reaches the new-handler below.
            t_exceeded = true;
        }
        if (block) {
            counted(block);
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (!handler) {
            if (mayThrow) throw std::bad_alloc();
            return nullptr;
        }
        if (!mayThrow) {
            // The nothrow forms must not let a handler's exception escape, so it becomes a null
            // return.
            try {
                handler();
            } catch (...) {
                return nullptr;
            }
        } else {
            handler();
        }
        // A handler that returns has made room; a budget that ran out stays out, though.
        if (!fits(size)) {
            if (mayThrow) throw std::bad_alloc();
            return nullptr;
        }
    }
}

void release(void* block) noexcept {
    // Crediting must come first: malloc_usable_size needs the block still allocated.
    released(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    // Alignment 0 selects malloc in allocate.
    return allocate(size, 0, true);
}
void* operator new[](std::size_t size) {
    return allocate(size, 0, true);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0, false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0, false);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment), true);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment), false);
}

void operator delete(void* block) noexcept {
    // Sizes and alignments passed to delete are ignored, because free handles blocks from both
    // malloc and posix_memalign.
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}

#endif
