// What the block move tests look at and the program never asks: which variant
// Move calls, and which stores the SSE variant's aligned blocks take for a move.
#pragma once

#include "blockmove/BlockMoveInternal.h"
#include "blockmove/SseMoveRules.h"

#include <cstdint>

namespace BlockMove {

// Which stores MoveDispatch_SSE uses for the aligned 128-byte blocks of a move:
// none (the move is small, under 2048 bytes, backward or empty), ordinary ones,
// or non-temporal ones that bypass the cache; decided by the move's own rules.
enum class TSseBlockStores { None, Ordinary, NonTemporal };
inline TSseBlockStores SseBlockStores(const void* Source, const void* Dest, std::intptr_t Count) {
  const auto s = reinterpret_cast<std::uintptr_t>(Source);
  const auto d = reinterpret_cast<std::uintptr_t>(Dest);
  if (Count < static_cast<std::intptr_t>(SseBlocksFrom) || s == d) return TSseBlockStores::None;
  const auto n = static_cast<std::size_t>(Count);
  if (!movesForward(s, d, n)) return TSseBlockStores::None;
  return streamsBlocks(sseAlignedPart(Dest, n) / 128) ? TSseBlockStores::NonTemporal : TSseBlockStores::Ordinary;
}

}  // namespace BlockMove
