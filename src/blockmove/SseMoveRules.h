// The rules by which a move picks its path: its direction, and for a forward SSE
// move whether its aligned 128-byte blocks take ordinary or non-temporal stores.
// Only the block move itself builds on them; they are kept apart so that what the
// SSE variant decides for a move can be told from the move's pointers and count.
#pragma once

#include "blockmove/BlockMove.h"

#include <cstddef>
#include <cstdint>

namespace BlockMove {

// From this count on a forward SSE move copies aligned 128-byte blocks.
constexpr std::size_t SseBlocksFrom = 2048;

// Bytes before the destination is 16-aligned.
inline std::size_t sseHead(const void* d) { return -reinterpret_cast<std::uintptr_t>(d) & 15; }

// The 16-aligned part of a move of n >= SseBlocksFrom bytes to d.
inline std::size_t sseAlignedPart(const void* d, std::size_t n) { return (n - sseHead(d)) & ~std::size_t{15}; }

// More than half the L2 cache: stream past it. In 64 bits the comparison
// cannot overflow.
inline bool streamsBlocks(std::size_t blocks) {
  return -static_cast<std::int64_t>(blocks * 128 / 8) < PrefetchLimit;
}

// Forward when the source lies above, or the destination starts past the
// source's end (d - s cannot wrap because s < d). Addresses compare unsigned.
inline bool movesForward(std::uintptr_t s, std::uintptr_t d, std::size_t n) { return s > d || d - s >= n; }

}  // namespace BlockMove
