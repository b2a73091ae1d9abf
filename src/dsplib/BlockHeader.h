// The header every block of the allocator carries right before its first
// byte, and the helpers that both the memory blocks and the file-backed
// blocks use. Internal to the core file ("ippcore-7.0.dll").
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace CoreServices {

constexpr std::size_t BlockAlignment = 64;

// Sits in the bytes right before every block, so that one free routine can
// release a block whatever way it was obtained.
struct BlockHeader {
  void* base;             // what malloc or mmap returned
  std::size_t mapLength;  // length of the mapping; 0 for a malloc'd block
  int sizeClass;          // log2 of the malloc'd size when the block may be reused, else -1
  int file;               // descriptor of the unnamed file behind the block, else -1
  int slot = -1;          // its entry among the live file-backed blocks, else -1
};
static_assert(sizeof(BlockHeader) <= BlockAlignment);

inline BlockHeader* headerOf(const void* block) {
  return static_cast<BlockHeader*>(const_cast<void*>(block)) - 1;
}

inline std::uintptr_t alignUp(std::uintptr_t value, std::size_t alignment) {
  return (value + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
}

// The usable bytes of a mapped block (the header page sits in front of them).
inline std::size_t spanOf(const void* block) {
  return headerOf(block)->mapLength -
         static_cast<std::size_t>(static_cast<const char*>(block) - static_cast<char*>(headerOf(block)->base));
}

// Bytes the caller must not touch: a parked block, and the slack between the
// end of a request and the end of its block. The address checker reports any
// touch of them as it would a use after free or an overrun; in other builds
// these do nothing.
#if defined(__SANITIZE_ADDRESS__)
inline void poisonBytes(const void* at, std::size_t count) { ASAN_POISON_MEMORY_REGION(at, count); }
inline void unpoisonBytes(const void* at, std::size_t count) { ASAN_UNPOISON_MEMORY_REGION(at, count); }
#else
inline void poisonBytes(const void*, std::size_t) {}
inline void unpoisonBytes(const void*, std::size_t) {}
#endif

// Hands out a block whose first `bytes` are the caller's and whose bytes from
// there up to `end` are not.
inline void* handOut(void* block, std::size_t bytes, const void* end) {
  char* const used = static_cast<char*>(block) + bytes;
  poisonBytes(used, static_cast<std::size_t>(static_cast<const char*>(end) - used));
  return block;
}

}  // namespace CoreServices
