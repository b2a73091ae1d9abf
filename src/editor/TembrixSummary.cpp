/*
 * Keeps TRecordingSummary's per-block extremes and summed spectra current along three paths, each
 * ending in sumGroups: Build summarises every block at once, the right channel on a second thread;
 * Begin, Converted and End summarise blocks as a load converts them, with pending_ marking those
 * still to do; BeginCut, then EndCut or AbandonCut, replace the blocks a cut touches with a
 * freshly summarised seam. Replaced, Reserve and Restore undo a cut, and splice moves blocks_,
 * parts_ and power_ in step.
 */
#include "editor/TembrixSummary.h"

#include "dsp/SignalProcessingDynamic.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace Tembrix {

namespace {

using S = TRecordingSummary;

// Summarises blocks [first, last) of one channel, whose frame `base` is
// Samples[0] (and Samples16[0], which the extremes come from when given).
void summariseChannel(const double* Samples, std::vector<S::TBlock>& blocks, std::vector<S::TParts>& partsOf,
                      std::vector<S::TPower>& powerOf, std::size_t first, std::size_t last, int channel,
                      std::int32_t base = 0, const std::int16_t* Samples16 = nullptr) {
  SignalProcessingDynamic::TPowerSpectrumSum spectra(S::WindowFrames);
  for (std::size_t i = first; i < last; ++i) {
    S::TBlock& b = blocks[i];
    std::array<TExtremes, S::PartsPerBlock>& parts = partsOf[i][channel];
    // Frame Start − base of the samples is the block's first frame, so every offset below counts
    // from the block.
    const double* const x = Samples + (b.Start - base);
    b.Whole[channel] = {};
    for (std::int32_t p = 0; p < S::PartsPerBlock; ++p) {
      const std::int32_t from = p * S::PartFrames, count = std::min(S::PartFrames, b.Frames - from);
      parts[p] = {};
      if (from < b.Frames)
        MergeExtremes(parts[p],
                      Samples16 ? ExtremesOf(Samples16 + (b.Start - base + from), count) : ExtremesOf(x + from, count),
                      from);
      // The part's offsets already count from the block's first frame, so the whole block merges
      // them with offset 0.
      MergeExtremes(b.Whole[channel], parts[p], 0);
    }
    double power[S::Bins] = {};
    // Sums the spectra of the block's whole windows only: a 904-frame block has 14 windows, and
    // its last 8 frames are in none.
    spectra.Add(x, b.Windows(), power);
    std::copy(power, power + S::Bins, powerOf[i][channel].begin());
  }
}

}  // namespace

void TRecordingSummary::tile(std::int32_t Frames) {
  // In 64 bits so that Frames + BlockFrames − 1 cannot overflow; negative Frames gives no blocks.
  // Example: 5000 frames make 3 blocks, the last of 904 frames.
  const auto count = static_cast<std::size_t>((std::int64_t{std::max(Frames, 0)} + BlockFrames - 1) / BlockFrames);
  blocks_.resize(count);
  parts_.resize(count);
  power_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = static_cast<std::int32_t>(i) * BlockFrames;
    blocks_[i] = {start, std::min(BlockFrames, Frames - start), {}};
  }
}

void TRecordingSummary::Begin(std::int32_t Frames) {
  tile(Frames);
  pending_.assign(blocks_.size(), 1);
}

void TRecordingSummary::Converted(std::int32_t From, std::int32_t To, const double* Left, const double* Right,
                                  const std::int16_t* Left16, const std::int16_t* Right16) {
  // The first block starting at or after From, as fresh blocks start at multiples of BlockFrames.
  // Example: From 3000, To 10000 give first 2 (4096 … 6144) and, below, last 4, since block 4 ends
  // at 10240.
  const std::size_t first = static_cast<std::size_t>((std::int64_t{From} + BlockFrames - 1) / BlockFrames);
  std::size_t last = first;
  while (last < blocks_.size() && blocks_[last].End() <= To) ++last;
  // Base From makes the pointers, which start at frame From, reach each block's own frames.
  summariseChannel(Left, blocks_, parts_, power_, first, last, 0, From, Left16);
  summariseChannel(Right, blocks_, parts_, power_, first, last, 1, From, Right16);
  std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.begin() + static_cast<std::ptrdiff_t>(last), 0);
}

void TRecordingSummary::End(const double* Left, const double* Right) {
  for (std::size_t i = 0; i < pending_.size(); ++i)
    if (pending_[i]) {
      summariseChannel(Left, blocks_, parts_, power_, i, i + 1, 0);
      summariseChannel(Right, blocks_, parts_, power_, i, i + 1, 1);
    }
  pending_ = {};
  sumGroups(0);
}

void TRecordingSummary::sumGroups(std::size_t first) {
  const std::size_t count = blocks_.size();
  groups_.resize((count + GroupBlocks - 1) / GroupBlocks);
  // Groups before the one holding block `first` keep their sums, so callers pass the first block
  // they changed.
  for (std::size_t g = first / GroupBlocks; g < groups_.size(); ++g) {
    TGroup& group = groups_[g];
    group = {};
    for (std::size_t i = g * GroupBlocks; i < std::min((g + 1) * GroupBlocks, count); ++i) {
      group.Windows += blocks_[i].Windows();
      for (int c = 0; c < 2; ++c)
        for (std::int32_t j = 0; j < Bins; ++j) group.Power[c][j] += power_[i][c][j];
    }
  }
}

void TRecordingSummary::Build(const double* Left, const double* Right, std::int32_t Frames) {
  tile(Frames);
  const std::size_t count = blocks_.size();
  // The right channel on a second thread.
  if (count > 0) {
    std::exception_ptr failure;
    std::thread right([&] {
      try {
        // Each thread writes only its own channel's entries of every element, so the two never
        // write the same object.
        summariseChannel(Right, blocks_, parts_, power_, 0, count, 1);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    try {
      summariseChannel(Left, blocks_, parts_, power_, 0, count, 0);
    } catch (...) {
      // Joined before rethrowing, since destroying a joinable std::thread calls std::terminate.
      right.join();
      throw;
    }
    right.join();
    if (failure) std::rethrow_exception(failure);
  }
  sumGroups(0);
}

TRecordingSummary::TCut TRecordingSummary::cutOf(std::int32_t n1, std::int32_t n2) const {
  TCut cut;
  cut.Gap = n2 - n1;
  cut.First = BlockAfter(n1);           // the first block holding a frame cut
  cut.End = BlockAfter(n2 - 1) + 1;     // past the last one
  cut.SeamStart = blocks_[cut.First].Start;
  // Example with full blocks: n1 3000 and n2 9000 give First 1, End 5 (block 4 ends at 10240) and
  // SeamFrames 952 + 1240 = 2192, so 2 seam blocks replace 4.
  cut.SeamFrames = (n1 - cut.SeamStart) + (blocks_[cut.End - 1].End() - n2);
  // Each of the two ends holds less than a block, so the seam fits in two;
  // it takes no more blocks than it replaces.
  cut.Seam = static_cast<std::size_t>((cut.SeamFrames + BlockFrames - 1) / BlockFrames);
  return cut;
}

void TRecordingSummary::BeginCut(std::int32_t n1, std::int32_t n2) {
  // The library makes its transforms for a window length on their first use,
  // which fails when memory runs out: made now, they are there for the cut.
  double window[WindowFrames] = {}, power[Bins] = {};
  SignalProcessingDynamic::TPowerSpectrumSum(WindowFrames).Add(window, 1, power);
  // Set only after the warm-up, so a throw from it leaves no cut pending.
  cut_ = cutOf(n1, n2);
}

void TRecordingSummary::splice(std::size_t First, std::size_t End, std::size_t count, std::int32_t shift) {
  const auto move = [&](auto& v) {
    // Example: size 10, First 1, End 5, count 2 give 8, the tail [5, 10) moving to [3, 8); the
    // count slots at First keep old values for the caller to overwrite.
    const std::size_t size = v.size(), resized = size - (End - First) + count;
    if (resized > size) {
      v.resize(resized);  // within the room taken before
      std::move_backward(v.begin() + End, v.begin() + size, v.end());
    } else {
      std::move(v.begin() + End, v.end(), v.begin() + First + count);
      v.resize(resized);
    }
  };
  move(blocks_);
  move(parts_);
  move(power_);
  for (std::size_t i = First + count; i < blocks_.size(); ++i) blocks_[i].Start += shift;
}

void TRecordingSummary::EndCut(const double* Left, const double* Right) {
  const TCut cut = *cut_;
  cut_.reset();
  splice(cut.First, cut.End, cut.Seam, -cut.Gap);
  for (std::size_t k = 0; k < cut.Seam; ++k) {
    const std::int32_t start = cut.SeamStart + static_cast<std::int32_t>(k) * BlockFrames;
    // Tiles the seam in full blocks from SeamStart, the last shorter; in the example above, 2048 …
    // 4096 and 4096 … 4240.
    blocks_[cut.First + k] = {start, std::min(BlockFrames, cut.SeamStart + cut.SeamFrames - start), {}};
  }
  summariseChannel(Left, blocks_, parts_, power_, cut.First, cut.First + cut.Seam, 0);
  summariseChannel(Right, blocks_, parts_, power_, cut.First, cut.First + cut.Seam, 1);
  sumGroups(cut.First);
}

void TRecordingSummary::AbandonCut() { cut_.reset(); }

namespace {

template <class T>
std::vector<T> slice(const std::vector<T>& v, std::size_t first, std::size_t end) {
  return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(first), v.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

TRecordingSummary::TReplaced TRecordingSummary::Replaced(std::int32_t n1, std::int32_t n2) const {
  const TCut cut = cutOf(n1, n2);
  return {cut.First, cut.Seam, cut.Gap, slice(blocks_, cut.First, cut.End), slice(parts_, cut.First, cut.End),
          slice(power_, cut.First, cut.End)};
}

std::size_t TRecordingSummary::ReplacedBytes(std::int32_t n1, std::int32_t n2) const {
  const TCut cut = cutOf(n1, n2);
  return (cut.End - cut.First) * (sizeof(TBlock) + sizeof(TParts) + sizeof(TPower));
}

void TRecordingSummary::Reserve(const TReplaced& Replaced) {
  // The size after Restore's splice: the Seam blocks go and the saved ones come back.
  const std::size_t count = blocks_.size() - Replaced.Seam + Replaced.Blocks.size();
  blocks_.reserve(count);
  parts_.reserve(count);
  power_.reserve(count);
  groups_.reserve((count + GroupBlocks - 1) / GroupBlocks);
}

void TRecordingSummary::Restore(const TReplaced& Replaced) {
  const std::size_t first = Replaced.First;
  // A shift of +Gap moves the later blocks forward again, to where their frames lay before the
  // cut.
  splice(first, first + Replaced.Seam, Replaced.Blocks.size(), Replaced.Gap);
  std::copy(Replaced.Blocks.begin(), Replaced.Blocks.end(), blocks_.begin() + static_cast<std::ptrdiff_t>(first));
  std::copy(Replaced.Parts.begin(), Replaced.Parts.end(), parts_.begin() + static_cast<std::ptrdiff_t>(first));
  std::copy(Replaced.Power.begin(), Replaced.Power.end(), power_.begin() + static_cast<std::ptrdiff_t>(first));
  sumGroups(first);
}

std::size_t TRecordingSummary::BlockAfter(std::int32_t Frame) const {
  // A binary search, which needs blocks_ ordered by End, as tiling and splicing keep them.
  return static_cast<std::size_t>(
      std::partition_point(blocks_.begin(), blocks_.end(), [Frame](const TBlock& b) { return b.End() <= Frame; }) -
      blocks_.begin());
}

std::size_t SummaryBytes(std::int64_t Frames) {
  const std::int64_t blocks = (std::max<std::int64_t>(Frames, 0) + S::BlockFrames - 1) / S::BlockFrames;
  const std::int64_t groups = (blocks + S::GroupBlocks - 1) / S::GroupBlocks;
  // Example: 1,000,000 frames make 489 blocks and 31 groups.
  return static_cast<std::size_t>(blocks) * (sizeof(S::TBlock) + sizeof(S::TParts) + sizeof(S::TPower)) +
         static_cast<std::size_t>(groups) * sizeof(S::TGroup);
}

}  // namespace Tembrix
