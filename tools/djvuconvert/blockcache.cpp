// DjVuConvert's operator new and delete: page-sized blocks are kept for the next page.
//
// Every page allocates the same few large blocks (DjVuLibre's bitmap of the whole page, its
// scaled colour layers, our band buffer), and the C library hands each one out fresh from
// the system and takes it back when the page is done (we keep its threshold low so that a
// long book's memory does not creep up). On a 300-page book that is well over a million page
// faults: the kernel clearing memory took about a third of the decoder's time. A freed block
// of a page's size now waits here, up to a small total, for the next request of about its
// size, so the next page writes into memory that is already there.
#include "blockcache.h"

#include <malloc.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

#include "tools/common/sanitizer.h"

namespace djvuconvert::blockcache {

namespace {

struct Cache {
    std::mutex mutex;
    std::array<void*, kMaxBlocks> blocks{};  // oldest first
    std::array<std::size_t, kMaxBlocks> sizes{};
    std::size_t count = 0;
    std::size_t bytes = 0;

    void removeAt(std::size_t i) {
        bytes -= sizes[i];
        for (std::size_t k = i + 1; k < count; ++k) {
            blocks[k - 1] = blocks[k];
            sizes[k - 1] = sizes[k];
        }
        --count;
    }
};

Cache& cache() {
    // Never destroyed: blocks are freed up to the last moment of the program.
    static Cache* const instance = new (std::malloc(sizeof(Cache))) Cache;
    return *instance;
}

}  // namespace

void* take(std::size_t size) noexcept {
    if (size < kLargeBlock) return nullptr;
    Cache& c = cache();
    const std::lock_guard lock(c.mutex);
    // The newest block that fits without wasting more than an eighth.
    for (std::size_t i = c.count; i-- > 0;) {
        if (c.sizes[i] >= size && c.sizes[i] - size <= size / 8) {
            void* block = c.blocks[i];
            c.removeAt(i);
            return block;
        }
    }
    return nullptr;
}

bool keep(void* block) noexcept {
    const std::size_t size = malloc_usable_size(block);
    if (size < kLargeBlock || size > kMaxBytes) return false;
    std::array<void*, kMaxBlocks> evicted{};
    std::size_t evictedCount = 0;
    {
        Cache& c = cache();
        const std::lock_guard lock(c.mutex);
        while (c.count > 0 && (c.count == kMaxBlocks || c.bytes + size > kMaxBytes)) {
            evicted[evictedCount++] = c.blocks[0];
            c.removeAt(0);
        }
        c.blocks[c.count] = block;
        c.sizes[c.count] = size;
        ++c.count;
        c.bytes += size;
    }
    for (std::size_t i = 0; i < evictedCount; ++i) std::free(evicted[i]);
    return true;
}

void dropAll() noexcept {
    std::array<void*, kMaxBlocks> dropped{};
    std::size_t count = 0;
    {
        Cache& c = cache();
        const std::lock_guard lock(c.mutex);
        for (; c.count > 0; ++count) {
            dropped[count] = c.blocks[0];
            c.removeAt(0);
        }
    }
    for (std::size_t i = 0; i < count; ++i) std::free(dropped[i]);
}

std::size_t keptBytes() noexcept {
    Cache& c = cache();
    const std::lock_guard lock(c.mutex);
    return c.bytes;
}

}  // namespace djvuconvert::blockcache

#ifndef VC_ADDRESS_SANITIZER

namespace {

void* allocate(std::size_t size) noexcept {
    if (void* block = djvuconvert::blockcache::take(size)) return block;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    // Near the memory cap the kept blocks are worth more as room for this one.
    djvuconvert::blockcache::dropAll();
    return std::malloc(size == 0 ? 1 : size);
}

void release(void* block) noexcept {
    if (block != nullptr && !djvuconvert::blockcache::keep(block)) std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new[](std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void operator delete(void* block) noexcept {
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

#endif
