#include "editor/TembrixSummary.h"

#include "dsp/SignalProcessingDynamic.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace Tembrix {

namespace {

// Where `v` first occurs in Samples[0 … Count − 1], four samples a test; 0
// when nowhere (only a value that is no number, which no reader yields).
std::int32_t firstAt(const double* Samples, std::int32_t Count, double v) {
  std::int32_t i = 0;
  while (i + 4 <= Count && !(Samples[i] == v || Samples[i + 1] == v || Samples[i + 2] == v || Samples[i + 3] == v)) i += 4;
  for (; i < Count; ++i)
    if (Samples[i] == v) return i;
  return 0;
}

}  // namespace

TExtremes ExtremesOf(const double* Samples, std::int32_t Count) {
  // The values first, in four lanes the compiler runs two at a time; then
  // where each first occurs.
  double low[4], high[4];
  std::fill(low, low + 4, Samples[0]);
  std::fill(high, high + 4, Samples[0]);
  std::int32_t i = 0;
  for (; i + 4 <= Count; i += 4)
    for (int k = 0; k < 4; ++k) {
      low[k] = Samples[i + k] < low[k] ? Samples[i + k] : low[k];
      high[k] = Samples[i + k] > high[k] ? Samples[i + k] : high[k];
    }
  for (; i < Count; ++i) {
    low[0] = std::min(low[0], Samples[i]);
    high[0] = std::max(high[0], Samples[i]);
  }
  const double lowest = *std::min_element(low, low + 4), highest = *std::max_element(high, high + 4);
  return {lowest, highest, firstAt(Samples, Count, lowest), firstAt(Samples, Count, highest)};
}

namespace {

using S = TRecordingSummary;

void summariseChannel(const double* Samples, S& summary, std::size_t first, std::size_t last, int channel) {
  SignalProcessingDynamic::TPowerSpectrumSum spectra(S::WindowFrames);
  for (std::size_t i = first; i < last; ++i) {
    S::TBlock& b = summary.Blocks[i];
    std::array<TExtremes, S::PartsPerBlock>& parts = summary.Parts[i][channel];
    const double* const x = Samples + b.Start;
    b.Whole[channel] = {};
    for (std::int32_t p = 0; p < S::PartsPerBlock; ++p) {
      const std::int32_t from = p * S::PartFrames;
      parts[p] = {};
      if (from < b.Frames) MergeExtremes(parts[p], ExtremesOf(x + from, std::min(S::PartFrames, b.Frames - from)), from);
      MergeExtremes(b.Whole[channel], parts[p], 0);
    }
    double power[S::Bins] = {};
    spectra.Add(x, b.Windows(), power);
    std::copy(power, power + S::Bins, summary.Power[i][channel].begin());
  }
}

// Fills the summary's blocks [first, last) (their Start and Frames set) from
// both channels, the right one on a second thread.
void summarise(const double* Left, const double* Right, S& summary, std::size_t first, std::size_t last) {
  if (first == last) return;
  std::exception_ptr failure;
  std::thread right([&] {
    try {
      summariseChannel(Right, summary, first, last, 1);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    summariseChannel(Left, summary, first, last, 0);
  } catch (...) {
    right.join();
    throw;
  }
  right.join();
  if (failure) std::rethrow_exception(failure);
}

// The summary of frames `from` … `to` − 1 of both channels: full blocks from
// `from` on, the last one shorter.
S summaryOf(const double* Left, const double* Right, std::int32_t from, std::int32_t to) {
  S summary;
  const auto blocks = static_cast<std::size_t>((std::max(to - from, 0) + S::BlockFrames - 1) / S::BlockFrames);
  summary.Blocks.reserve(blocks);
  for (std::int32_t s = from; s < to; s += std::min(S::BlockFrames, to - s))
    summary.Blocks.push_back({s, std::min(S::BlockFrames, to - s), {}});
  summary.Parts.resize(blocks);
  summary.Power.resize(blocks);
  summarise(Left, Right, summary, 0, blocks);
  return summary;
}

// Replaces entries [i1, i2) of `into` with those of `with`. The new entries
// take the old ones' places first, so the entries behind move only once.
template <class T>
void splice(std::vector<T>& into, std::size_t i1, std::size_t i2, const std::vector<T>& with) {
  const auto common = static_cast<std::ptrdiff_t>(std::min(i2 - i1, with.size()));
  const auto at = into.begin() + static_cast<std::ptrdiff_t>(i1);
  std::copy(with.begin(), with.begin() + common, at);
  if (with.size() < i2 - i1)
    into.erase(at + common, into.begin() + static_cast<std::ptrdiff_t>(i2));
  else
    into.insert(into.begin() + static_cast<std::ptrdiff_t>(i2), with.begin() + common, with.end());
}

}  // namespace

void TRecordingSummary::Build(const double* Left, const double* Right, std::int32_t Frames) {
  *this = summaryOf(Left, Right, 0, Frames);
  sumGroups(0);
}

void TRecordingSummary::sumGroups(std::size_t first) {
  Groups.resize((Blocks.size() + GroupBlocks - 1) / GroupBlocks);
  for (std::size_t g = first; g < Groups.size(); ++g) {
    TGroup& group = Groups[g];
    group = {};
    for (std::size_t i = g * GroupBlocks; i < std::min((g + 1) * GroupBlocks, Blocks.size()); ++i) {
      group.Windows += Blocks[i].Windows();
      for (int c = 0; c < 2; ++c)
        for (std::int32_t j = 0; j < Bins; ++j) group.Power[c][j] += Power[i][c][j];
    }
  }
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
  const S fresh = summaryOf(Left, Right, from, to);
  splice(Blocks, i1, i2, fresh.Blocks);
  splice(Parts, i1, i2, fresh.Parts);
  splice(Power, i1, i2, fresh.Power);
  sumGroups(i1 / GroupBlocks);
}

std::size_t TRecordingSummary::BlockAfter(std::int32_t Frame) const {
  return static_cast<std::size_t>(
      std::partition_point(Blocks.begin(), Blocks.end(), [Frame](const TBlock& b) { return b.End() <= Frame; }) -
      Blocks.begin());
}

std::size_t SummaryBytes(std::int64_t Frames) {
  const std::int64_t blocks = (std::max<std::int64_t>(Frames, 0) + S::BlockFrames - 1) / S::BlockFrames;
  const std::int64_t groups = (blocks + S::GroupBlocks - 1) / S::GroupBlocks;
  return static_cast<std::size_t>(blocks) * (sizeof(S::TBlock) + sizeof(S::TParts) + sizeof(S::TPower)) +
         static_cast<std::size_t>(groups) * sizeof(S::TGroup);
}

}  // namespace Tembrix
