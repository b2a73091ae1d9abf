#include "editor/TembrixSummary.h"

#include "dsp/SignalProcessingDynamic.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace Tembrix {

TExtremes ExtremesOf(const double* Samples, std::int32_t Count) {
  // The values first, in a loop the compiler can run several samples at a
  // time; then where each first occurs.
  double low = Samples[0], high = Samples[0];
  for (std::int32_t i = 1; i < Count; ++i) {
    low = Samples[i] < low ? Samples[i] : low;
    high = Samples[i] > high ? Samples[i] : high;
  }
  const auto at = [&](double v) { return static_cast<std::int32_t>(std::find(Samples, Samples + Count, v) - Samples); };
  return {low, high, at(low), at(high)};
}

void MergeExtremes(TExtremes& Into, const TExtremes& More, std::int32_t Base) {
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

namespace {

using TBlock = TRecordingSummary::TBlock;
using TChannel = TRecordingSummary::TChannel;
constexpr std::int32_t PartFrames = TRecordingSummary::PartFrames;

void summariseChannel(const double* Samples, TBlock* first, TBlock* last, int channel) {
  SignalProcessingDynamic::TPowerSpectrumSum spectra(TRecordingSummary::WindowFrames);
  for (TBlock* b = first; b != last; ++b) {
    TChannel& c = b->Channel[channel];
    const double* const x = Samples + b->Start;
    c.Whole = {};
    for (std::int32_t p = 0; p < TRecordingSummary::PartsPerBlock; ++p) {
      const std::int32_t from = p * PartFrames;
      c.Parts[p] = {};
      if (from < b->Frames) MergeExtremes(c.Parts[p], ExtremesOf(x + from, std::min(PartFrames, b->Frames - from)), from);
      MergeExtremes(c.Whole, c.Parts[p], 0);
    }
    double power[TRecordingSummary::Bins] = {};
    spectra.Add(x, b->Windows(), power);
    std::copy(power, power + TRecordingSummary::Bins, c.Power.begin());
  }
}

// Fills blocks [first, last) (their Start and Frames set) from both channels,
// the right one on a second thread.
void summarise(const double* Left, const double* Right, TBlock* first, TBlock* last) {
  std::exception_ptr failure;
  std::thread right([&] {
    try {
      summariseChannel(Right, first, last, 1);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    summariseChannel(Left, first, last, 0);
  } catch (...) {
    right.join();
    throw;
  }
  right.join();
  if (failure) std::rethrow_exception(failure);
}

// Full blocks from frame `from` to frame `to`, the last one shorter.
std::vector<TBlock> tile(std::int32_t from, std::int32_t to) {
  std::vector<TBlock> blocks;
  blocks.reserve(static_cast<std::size_t>((to - from + TRecordingSummary::BlockFrames - 1) / TRecordingSummary::BlockFrames));
  for (std::int32_t s = from; s < to; s += std::min(TRecordingSummary::BlockFrames, to - s))
    blocks.push_back({s, std::min(TRecordingSummary::BlockFrames, to - s), {}});
  return blocks;
}

}  // namespace

void TRecordingSummary::Build(const double* Left, const double* Right, std::int32_t Frames) {
  Blocks = tile(0, std::max(Frames, 0));
  summarise(Left, Right, Blocks.data(), Blocks.data() + Blocks.size());
}

void TRecordingSummary::Cut(const double* Left, const double* Right, std::int32_t Frames, std::int32_t n1,
                            std::int32_t n2) {
  const std::int32_t removed = n2 - n1;
  if (removed <= 0) return;
  // Blocks [i1, i2) held removed frames or frames next to them; the frames
  // they held that are left now run from `from` to `to`.
  const std::size_t i1 = BlockAfter(n1);
  std::size_t i2 = i1;
  while (i2 < Blocks.size() && Blocks[i2].Start < n2) ++i2;
  const std::int32_t from = i1 < Blocks.size() ? std::min(Blocks[i1].Start, n1) : n1;
  const std::int32_t to = i2 < Blocks.size() ? Blocks[i2].Start - removed : Frames;
  for (std::size_t i = i2; i < Blocks.size(); ++i) Blocks[i].Start -= removed;
  std::vector<TBlock> fresh = tile(from, to);
  summarise(Left, Right, fresh.data(), fresh.data() + fresh.size());
  const auto at = Blocks.erase(Blocks.begin() + static_cast<std::ptrdiff_t>(i1), Blocks.begin() + static_cast<std::ptrdiff_t>(i2));
  Blocks.insert(at, fresh.begin(), fresh.end());
}

std::size_t TRecordingSummary::BlockAfter(std::int32_t Frame) const {
  return static_cast<std::size_t>(
      std::partition_point(Blocks.begin(), Blocks.end(), [Frame](const TBlock& b) { return b.End() <= Frame; }) -
      Blocks.begin());
}

std::size_t SummaryBytes(std::int64_t Frames) {
  const std::int64_t blocks = (std::max<std::int64_t>(Frames, 0) + TRecordingSummary::BlockFrames - 1) / TRecordingSummary::BlockFrames;
  return static_cast<std::size_t>(blocks) * sizeof(TRecordingSummary::TBlock);
}

}  // namespace Tembrix
