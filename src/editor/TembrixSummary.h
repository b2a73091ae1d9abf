// What the views need to know about long stretches of a recording without
// reading every frame: for each block of consecutive frames and each channel,
// the lowest and the highest sample (of the whole block and of each part of
// it) and the sum of the power spectra of its windows.
//
// The blocks tile the recording with full blocks from frame 0, the last one
// shorter. A block of Frames frames holds Frames / WindowFrames whole windows,
// tiled from its first frame on; its parts are PartFrames long, also from its
// first frame on. A cut keeps this tiling: the summary after any cuts is the
// one a fresh Build of the frames left gives, so a view after cuts shows what
// the saved recording shows when opened again.
#pragma once

#include "common/SharedTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tembrix {

// The lowest and the highest value of a run of samples and where each first
// occurs, as an offset from a base the holder names. Empty: no sample yet.
struct TExtremes {
  double Low = 0;
  double High = 0;
  std::int32_t LowAt = -1;
  std::int32_t HighAt = -1;
  bool Empty() const { return LowAt < 0; }
};

// The extremes of Samples[0 … Count − 1], offsets from Samples (Count ≥ 1).
TExtremes ExtremesOf(const double* Samples, std::int32_t Count);
// The same of 16-bit samples, as the reader has them before they become
// doubles: a quarter of the bytes to go through.
TExtremes ExtremesOf(const std::int16_t* Samples, std::int32_t Count);
// Takes `More`, whose offsets count from `Base`, into `Into`; on a tie the
// sample Into already holds stays, so feeding runs in order keeps the first.
inline void MergeExtremes(TExtremes& Into, const TExtremes& More, std::int32_t Base) {
  if (More.Empty()) return;
  if (Into.Empty() || More.Low < Into.Low) {
    Into.Low = More.Low;
    Into.LowAt = Base + More.LowAt;
  }
  if (Into.HighAt < 0 || More.High > Into.High) {
    Into.High = More.High;
    Into.HighAt = Base + More.HighAt;
  }
}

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

  // A cut in place, in steps that cannot fail once frames have moved.
  // BeginCut, before frames n1 … n2 − 1 are removed (Frames are left), takes
  // all that the cut's summarising needs and may throw, leaving the summary as
  // it is. As a channel's frames from n1 on reach their new places, CutMoved
  // summarises that channel's blocks that lie wholly within [From, To) of the
  // frames left from Samples, which holds those frames (Samples[0] is frame
  // From): the array itself, or a buffer they passed through on their way
  // (the two channels may be on two threads, each in order).
  // EndCut tiles the blocks for the frames left and summarises what no
  // stretch held wholly. AbandonCut gives a cut up half way. Until either, the
  // blocks keep their tiling, each summarising what its frames hold at the
  // time, so an abandoned cut leaves a summary true to the samples. Neither
  // EndCut nor AbandonCut throws.
  void BeginCut(std::int32_t Frames, std::int32_t n1);
  void CutMoved(int Channel, const double* Samples, std::int32_t From, std::int32_t To);
  void EndCut(const double* Left, const double* Right);
  void AbandonCut();

  // What a cut from frame n1 on changes: the blocks from the one n1 lies in
  // on, and the groups from the one that block is in on. Kept with a cut, it
  // puts the summary back as it was when the cut is undone.
  struct TTail {
    std::size_t First = 0;  // the first block kept
    std::vector<TBlock> Blocks;
    std::vector<TParts> Parts;
    std::vector<TPower> Power;
    std::vector<TGroup> Groups;
  };
  TTail TailFrom(std::int32_t n1) const;
  // The summary as it was when `Tail` was taken (std::bad_alloc leaves it as it is).
  void Restore(const TTail& Tail);
  // The bytes TailFrom(n1) takes.
  std::size_t TailBytes(std::int32_t n1) const;

  // The first block that ends after `Frame` (Blocks().size() when none does).
  std::size_t BlockAfter(std::int32_t Frame) const;

 private:
  // Tiles frames first × BlockFrames … Frames − 1 with full blocks and
  // summarises them, and the groups from the one block `first` is in on.
  void summariseFrom(std::size_t first, const double* Left, const double* Right, std::int32_t Frames);
  // Tiles frames first × BlockFrames … Frames − 1 with full blocks.
  void tile(std::size_t first, std::int32_t Frames);
  // Sums the groups from the one block `first` is in on.
  void sumGroups(std::size_t first);

  std::vector<std::uint8_t> pending_;  // between Begin and End: per block, 1 until summarised

  // Between BeginCut and EndCut or AbandonCut.
  struct TCut {
    std::int32_t Frames = 0;  // left after the cut
    std::size_t First = 0;  // the first block summarised afresh
    std::array<std::vector<std::uint8_t>, 2> Pending;  // per channel, per block from First on: 1 until summarised
  };
  std::unique_ptr<TCut> cut_;

  std::vector<TBlock> blocks_;
  std::vector<TParts> parts_;
  std::vector<TPower> power_;
  std::vector<TGroup> groups_;
};

// The bytes the summary of a freshly loaded recording of `Frames` frames takes.
std::size_t SummaryBytes(std::int64_t Frames);

}  // namespace Tembrix
