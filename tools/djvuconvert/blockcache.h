#pragma once

#include <cstddef>

// DjVuConvert replaces the global operator new and delete (blockcache.cpp) so that the large
// blocks every page needs are used again by the next page instead of being returned to the
// system and faulted back in. These are the pieces the operators are made of.
namespace djvuconvert::blockcache {

// Blocks from this size up are page-sized: the C library maps each from the system.
inline constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
// At most this many freed blocks, of at most this many bytes together, wait for a new owner.
inline constexpr std::size_t kMaxBlocks = 16;
inline constexpr std::size_t kMaxBytes = std::size_t{96} << 20;

// A kept block of `size` bytes or a little more, or nullptr.
void* take(std::size_t size) noexcept;
// Keeps a block from malloc that is no longer used; false when it is not worth keeping (too
// small or too large), and the caller frees it. Keeping may free the oldest kept blocks.
bool keep(void* block) noexcept;
// Frees every kept block.
void dropAll() noexcept;
// The bytes waiting in kept blocks.
std::size_t keptBytes() noexcept;

}  // namespace djvuconvert::blockcache
