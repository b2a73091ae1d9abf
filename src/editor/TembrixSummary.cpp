#include "editor/TembrixSummary.h"

#include "dsp/SignalProcessingDynamic.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace Tembrix {

namespace {

// Where `v` first occurs in Samples[0 … Count − 1], four samples a test; 0
// when nowhere (only a value that is no number, which no reader yields).
template <class T>
std::int32_t firstAt(const T* Samples, std::int32_t Count, T v) {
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

TExtremes ExtremesOf(const std::int16_t* Samples, std::int32_t Count) {
  std::int16_t lowest = Samples[0], highest = Samples[0];
  for (std::int32_t i = 1; i < Count; ++i) {
    lowest = std::min(lowest, Samples[i]);
    highest = std::max(highest, Samples[i]);
  }
  return {double(lowest), double(highest), firstAt(Samples, Count, lowest), firstAt(Samples, Count, highest)};
}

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
    const double* const x = Samples + (b.Start - base);
    b.Whole[channel] = {};
    for (std::int32_t p = 0; p < S::PartsPerBlock; ++p) {
      const std::int32_t from = p * S::PartFrames, count = std::min(S::PartFrames, b.Frames - from);
      parts[p] = {};
      if (from < b.Frames)
        MergeExtremes(parts[p],
                      Samples16 ? ExtremesOf(Samples16 + (b.Start - base + from), count) : ExtremesOf(x + from, count),
                      from);
      MergeExtremes(b.Whole[channel], parts[p], 0);
    }
    double power[S::Bins] = {};
    spectra.Add(x, b.Windows(), power);
    std::copy(power, power + S::Bins, powerOf[i][channel].begin());
  }
}

}  // namespace

void TRecordingSummary::tile(std::size_t first, std::int32_t Frames) {
  const auto count = static_cast<std::size_t>((std::int64_t{std::max(Frames, 0)} + BlockFrames - 1) / BlockFrames);
  blocks_.resize(count);
  parts_.resize(count);
  power_.resize(count);
  for (std::size_t i = first; i < count; ++i) {
    const auto start = static_cast<std::int32_t>(i) * BlockFrames;
    blocks_[i] = {start, std::min(BlockFrames, Frames - start), {}};
  }
}

void TRecordingSummary::Begin(std::int32_t Frames) {
  tile(0, Frames);
  pending_.assign(blocks_.size(), 1);
}

void TRecordingSummary::Converted(std::int32_t From, std::int32_t To, const double* Left, const double* Right,
                                  const std::int16_t* Left16, const std::int16_t* Right16) {
  const std::size_t first = static_cast<std::size_t>((std::int64_t{From} + BlockFrames - 1) / BlockFrames);
  std::size_t last = first;
  while (last < blocks_.size() && blocks_[last].End() <= To) ++last;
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

void TRecordingSummary::summariseFrom(std::size_t first, const double* Left, const double* Right,
                                      std::int32_t Frames) {
  tile(first, Frames);
  const std::size_t count = blocks_.size();
  // The right channel on a second thread.
  if (first < count) {
    std::exception_ptr failure;
    std::thread right([&] {
      try {
        summariseChannel(Right, blocks_, parts_, power_, first, count, 1);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    try {
      summariseChannel(Left, blocks_, parts_, power_, first, count, 0);
    } catch (...) {
      right.join();
      throw;
    }
    right.join();
    if (failure) std::rethrow_exception(failure);
  }
  sumGroups(first);
}

void TRecordingSummary::Build(const double* Left, const double* Right, std::int32_t Frames) {
  summariseFrom(0, Left, Right, Frames);
}

void TRecordingSummary::BeginCut(std::int32_t Frames, std::int32_t n1) {
  // Every block from the one n1 lies in on holds other frames after the cut.
  // (Moving the later blocks back would keep them only for cuts of whole blocks.)
  auto cut = std::make_unique<TCut>();
  cut->Frames = Frames;
  cut->First = std::min(static_cast<std::size_t>(n1 / BlockFrames), blocks_.size());
  const auto count = static_cast<std::size_t>((std::int64_t{Frames} + BlockFrames - 1) / BlockFrames);
  for (std::vector<std::uint8_t>& pending : cut->Pending) pending.assign(count - std::min(count, cut->First), 1);
  // The library makes its transforms for a window length on their first use,
  // which fails when memory runs out: made now, they are there for the cut.
  double window[WindowFrames] = {}, power[Bins] = {};
  SignalProcessingDynamic::TPowerSpectrumSum(WindowFrames).Add(window, 1, power);
  cut_ = std::move(cut);
}

void TRecordingSummary::CutMoved(int Channel, const double* Samples, std::int32_t From, std::int32_t To) {
  // Only blocks that are whole in both tilings: the old one stays until EndCut.
  const std::int32_t to = std::min(To, cut_->Frames);
  for (auto i = std::max(cut_->First, static_cast<std::size_t>((std::int64_t{From} + BlockFrames - 1) / BlockFrames));
       static_cast<std::int64_t>(i + 1) * BlockFrames <= to; ++i) {
    summariseChannel(Samples, blocks_, parts_, power_, i, i + 1, Channel, From);
    cut_->Pending[Channel][i - cut_->First] = 0;
  }
}

void TRecordingSummary::EndCut(const double* Left, const double* Right) {
  // Fewer blocks than before: shrinking allocates nothing.
  const std::size_t first = cut_->First;
  const std::size_t count = first + cut_->Pending[0].size();
  blocks_.resize(count);
  parts_.resize(count);
  power_.resize(count);
  for (std::size_t i = first; i < count; ++i) {
    blocks_[i].Start = static_cast<std::int32_t>(i) * BlockFrames;
    blocks_[i].Frames = std::min(BlockFrames, cut_->Frames - blocks_[i].Start);
  }
  for (int c = 0; c < 2; ++c)
    for (std::size_t i = first; i < count; ++i)
      if (cut_->Pending[c][i - first])
        summariseChannel(c == 0 ? Left : Right, blocks_, parts_, power_, i, i + 1, c);
  sumGroups(first);
  cut_.reset();
}

void TRecordingSummary::AbandonCut() {
  if (!cut_) return;
  sumGroups(cut_->First);
  cut_.reset();
}

namespace {

template <class T>
std::vector<T> from(const std::vector<T>& v, std::size_t first) {
  return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(std::min(first, v.size())), v.end());
}

template <class T>
void replaceFrom(std::vector<T>& v, std::size_t first, const std::vector<T>& tail) {
  v.resize(first);
  v.insert(v.end(), tail.begin(), tail.end());
}

}  // namespace

TRecordingSummary::TTail TRecordingSummary::TailFrom(std::int32_t n1) const {
  const std::size_t first = std::min(static_cast<std::size_t>(n1 / BlockFrames), blocks_.size());
  return {first, from(blocks_, first), from(parts_, first), from(power_, first), from(groups_, first / GroupBlocks)};
}

void TRecordingSummary::Restore(const TTail& Tail) {
  // Room first, so that a failure leaves every vector as it was.
  blocks_.reserve(Tail.First + Tail.Blocks.size());
  parts_.reserve(Tail.First + Tail.Parts.size());
  power_.reserve(Tail.First + Tail.Power.size());
  groups_.reserve(Tail.First / GroupBlocks + Tail.Groups.size());
  replaceFrom(blocks_, Tail.First, Tail.Blocks);
  replaceFrom(parts_, Tail.First, Tail.Parts);
  replaceFrom(power_, Tail.First, Tail.Power);
  replaceFrom(groups_, Tail.First / GroupBlocks, Tail.Groups);
}

std::size_t TRecordingSummary::TailBytes(std::int32_t n1) const {
  const std::size_t first = std::min(static_cast<std::size_t>(n1 / BlockFrames), blocks_.size());
  const std::size_t blocks = blocks_.size() - first, groups = groups_.size() - std::min(groups_.size(), first / GroupBlocks);
  return blocks * (sizeof(TBlock) + sizeof(TParts) + sizeof(TPower)) + groups * sizeof(TGroup);
}

std::size_t TRecordingSummary::BlockAfter(std::int32_t Frame) const {
  return static_cast<std::size_t>(
      std::partition_point(blocks_.begin(), blocks_.end(), [Frame](const TBlock& b) { return b.End() <= Frame; }) -
      blocks_.begin());
}

std::size_t SummaryBytes(std::int64_t Frames) {
  const std::int64_t blocks = (std::max<std::int64_t>(Frames, 0) + S::BlockFrames - 1) / S::BlockFrames;
  const std::int64_t groups = (blocks + S::GroupBlocks - 1) / S::GroupBlocks;
  return static_cast<std::size_t>(blocks) * (sizeof(S::TBlock) + sizeof(S::TParts) + sizeof(S::TPower)) +
         static_cast<std::size_t>(groups) * sizeof(S::TGroup);
}

}  // namespace Tembrix
