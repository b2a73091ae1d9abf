// What the views need to know about long stretches of a recording without
// reading every frame: for each block of consecutive frames and each channel,
// the lowest and the highest sample (of the whole block and of each part of
// it) and the sum of the power spectra of its windows.
//
// The blocks tile the recording, each of at most BlockFrames frames: a fresh
// build with full blocks from frame 0, the last one shorter. A block of Frames
// frames holds Frames / WindowFrames whole windows, tiled from its first frame
// on; its parts are PartFrames long, also from its first frame on. A cut keeps
// the blocks on either side of it as they are, moving those after it back with
// their frames, and summarises afresh only the seam, what is left of the
// blocks its ends lie in. So after cuts the blocks need not be full: each
// summarises exactly its own frames, and the waveform drawn from them is the
// one a fresh build gives, while a spectrogram column may average windows that
// lie up to 63 frames apart from a fresh build's.
#pragma once

#include "common/SharedTypes.h"
#include "editor/Extremes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Tembrix {

class TRecordingSummary {
 public:
  static constexpr std::int32_t WindowFrames = 64;  // the spectrogram's window of every recording of 128 frames or more
  static constexpr std::int32_t Bins = WindowFrames / 2;
  static constexpr std::int32_t PartFrames = 256;
  static constexpr std::int32_t PartsPerBlock = 8;
  static constexpr std::int32_t BlockFrames = PartFrames * PartsPerBlock;  // 32 windows

  // Per block, what a long view reads of every block; the rest, which only
  // blocks a view's borders cut through are read for, in the vectors beside.
  struct TBlock {
    std::int32_t Start = 0;
    std::int32_t Frames = 0;
    std::array<TExtremes, 2> Whole;  // left, right; offsets from the block's first frame
    std::int32_t End() const { return Start + Frames; }
    std::int32_t Windows() const { return Frames / WindowFrames; }
  };
  // Left, right: the extremes of each part, offsets from the block's first
  // frame (empty past the block's end).
  using TParts = std::array<std::array<TExtremes, PartsPerBlock>, 2>;
  // Left, right: the power spectra of the block's windows, summed.
  using TPower = std::array<std::array<float, Bins>, 2>;

  // Per run of GroupBlocks blocks from the first on (the last run shorter):
  // the power spectra of their windows summed, so that a long view need not
  // read every block's.
  static constexpr std::size_t GroupBlocks = 16;
  struct TGroup {
    std::int32_t Windows = 0;
    std::array<std::array<double, Bins>, 2> Power{};  // left, right
  };

  const std::vector<TBlock>& Blocks() const { return blocks_; }
  const std::vector<TParts>& Parts() const { return parts_; }  // block by block, beside Blocks()
  const std::vector<TPower>& Power() const { return power_; }  // likewise
  const std::vector<TGroup>& Groups() const { return groups_; }

  // Summarises the Frames frames of both channels afresh. Needs the
  // signal-processing library loaded.
  void Build(const double* Left, const double* Right, std::int32_t Frames);
  // The same while a load converts the frames, so that each block is
  // summarised while its samples are still in the processor's cache: Begin
  // tiles Frames frames with blocks; Converted summarises the blocks that lie
  // wholly within frames [From, To), which the load has just converted (from
  // any thread, for disjoint stretches): their extremes from the 16-bit
  // samples, their spectra from the values, each pointer at frame From; End
  // summarises the blocks that no stretch held wholly from the channels and
  // sums the groups. The result is the one Build gives.
  void Begin(std::int32_t Frames);
  void Converted(std::int32_t From, std::int32_t To, const double* Left, const double* Right,
                 const std::int16_t* Left16, const std::int16_t* Right16);
  void End(const double* Left, const double* Right);

  // A cut of frames n1 … n2 − 1 (n1 < n2), in steps that cannot fail once
  // frames have moved. BeginCut, before they are removed, takes all that the
  // cut's summarising needs and may throw, leaving the summary as it is.
  // EndCut, once the frames left are in their places (Left and Right at frame
  // 0), drops the blocks that held removed frames, summarises the seam in at
  // most two blocks from the samples and moves the blocks after it back by the
  // cut's length. AbandonCut gives a cut up. Neither throws.
  void BeginCut(std::int32_t n1, std::int32_t n2);
  void EndCut(const double* Left, const double* Right);
  void AbandonCut();

  // What the cut of frames n1 … n2 − 1 replaces: the blocks that held those
  // frames or lie beside them at the seam. Kept with a cut, it puts the
  // summary back as it was when the cut is undone.
  struct TReplaced {
    std::size_t First = 0;  // the first block replaced
    std::size_t Seam = 0;   // the blocks the cut puts in their place
    std::int32_t Gap = 0;   // the frames cut
    std::vector<TBlock> Blocks;
    std::vector<TParts> Parts;
    std::vector<TPower> Power;
  };
  TReplaced Replaced(std::int32_t n1, std::int32_t n2) const;
  // The bytes Replaced(n1, n2) takes.
  std::size_t ReplacedBytes(std::int32_t n1, std::int32_t n2) const;
  // Takes the room Restore needs (std::bad_alloc leaves the summary as it is).
  void Reserve(const TReplaced& Replaced);
  // The summary as it was before the cut `Replaced` was taken for, right
  // after that cut; Reserve first, then it does not throw.
  void Restore(const TReplaced& Replaced);

  // The first block that ends after `Frame` (Blocks().size() when none does).
  std::size_t BlockAfter(std::int32_t Frame) const;

 private:
  // Tiles the Frames frames with full blocks from frame 0, the last one shorter.
  void tile(std::int32_t Frames);
  // Sums the groups from the one block `first` is in on.
  void sumGroups(std::size_t first);

  std::vector<std::uint8_t> pending_;  // between Begin and End: per block, 1 until summarised

  // Where a cut of frames n1 … n2 − 1 changes the blocks: [First, End) are
  // replaced by Seam blocks of SeamFrames frames from frame SeamStart on.
  struct TCut {
    std::size_t First = 0, End = 0, Seam = 0;
    std::int32_t SeamStart = 0, SeamFrames = 0, Gap = 0;
  };
  TCut cutOf(std::int32_t n1, std::int32_t n2) const;
  // Puts `count` blocks at First in place of End − First, moving the blocks
  // after them (and their Starts by `shift`); needs the room when it grows.
  void splice(std::size_t First, std::size_t End, std::size_t count, std::int32_t shift);
  std::optional<TCut> cut_;  // between BeginCut and EndCut or AbandonCut

  std::vector<TBlock> blocks_;
  std::vector<TParts> parts_;
  std::vector<TPower> power_;
  std::vector<TGroup> groups_;
};

// The bytes the summary of a freshly loaded recording of `Frames` frames takes.
std::size_t SummaryBytes(std::int64_t Frames);

}  // namespace Tembrix
