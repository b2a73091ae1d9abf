#include "editor/TembrixViews.h"

#include "blockmove/BlockMove.h"
#include "dsp/IPPDynamic.h"
#include "dsp/SignalProcessingDynamic.h"

#include <algorithm>

using namespace Tembrix;
using IPPDynamic::IppBuffer;

namespace {

// Which columns of a span of WAVENOPCUT frames the spectrogram shows: n of
// them, k frames apart from the first on. A span of at most `most` frames is
// shown whole; a longer one as `most` columns, WAVENOPCUT div `most` apart
// (the last column starts within one step of the end).
struct TThinning {
  std::int32_t k = 1;
  std::int32_t n = 0;
};
TThinning thinning(std::int32_t WAVENOPCUT, std::int32_t most) {
  if (WAVENOPCUT <= most) return {1, WAVENOPCUT};
  return {WAVENOPCUT / most, most};
}

// Which stretch of Step frames, counted from frame 0, a frame lies in. The
// frames come mostly in rising order, so the division is done once a stretch.
class TStretches {
 public:
  explicit TStretches(std::int32_t Step) : step_(Step) {}
  std::int32_t of(std::int32_t frame) {
    if (frame < begin_ || frame >= end_) {
      index_ = frame / step_;
      begin_ = static_cast<std::int64_t>(index_) * step_;
      end_ = begin_ + step_;
    }
    return index_;
  }
  std::int64_t endOf(std::int32_t frame) {  // the first frame of the next stretch
    of(frame);
    return end_;
  }

 private:
  std::int32_t step_;
  std::int32_t index_ = -1;
  std::int64_t begin_ = 0, end_ = 0;
};

// The envelope of a long range, stretch by stretch: what each channel's
// stretch holds so far, and the points of the stretches done.
class TEnvelope {
 public:
  TEnvelope(const TTembrixDocument& Doc, std::int32_t s, TWaveformPoints& points) : doc_(Doc), stretches_(s), points_(points) {}

  // Frames a … b − 1 of the channels, read sample by sample: in the stretch
  // of frame `at`, or when `at` is negative each in its own.
  void addFrames(std::int32_t a, std::int32_t b, std::int32_t at = -1) {
    while (a < b) {
      const std::int32_t end = at >= 0 ? b : static_cast<std::int32_t>(std::min<std::int64_t>(b, stretches_.endOf(a)));
      add(ExtremesOf(doc_.arLeftCH + a, end - a), ExtremesOf(doc_.arRightCH + a, end - a), a, at >= 0 ? at : a);
      a = end;
    }
  }
  // Extremes whose offsets count from frame `base`, in the stretch of frame `at`.
  void add(const TExtremes& left, const TExtremes& right, std::int32_t base, std::int32_t at) {
    enter(stretches_.of(at));
    MergeExtremes(left_, left, base);
    MergeExtremes(right_, right, base);
  }
  bool sameStretch(std::int32_t a, std::int32_t b) { return stretches_.of(a) == stretches_.of(b); }
  // The stretches' points, each at the time of its frame.
  void finish() {
    enter(-1);
    for (auto [line, frames] : {std::pair{&points_.Left, &leftFrames_}, std::pair{&points_.Right, &rightFrames_}})
      for (const std::int32_t frame : *frames) line->X.push_back(doc_.TimeOf(frame));
  }

 private:
  void enter(std::int32_t stretch) {
    if (stretch == stretch_) return;
    if (stretch_ >= 0) {
      addStretch(left_, points_.Left.Y, leftFrames_);
      addStretch(right_, points_.Right.Y, rightFrames_);
    }
    stretch_ = stretch;
    left_ = right_ = {};
  }
  static void addStretch(const TExtremes& e, std::vector<double>& Y, std::vector<std::int32_t>& frames) {
    const bool lowFirst = e.LowAt <= e.HighAt;
    Y.push_back(lowFirst ? e.Low : e.High);
    Y.push_back(lowFirst ? e.High : e.Low);
    frames.push_back(std::min(e.LowAt, e.HighAt));
    frames.push_back(std::max(e.LowAt, e.HighAt));
  }

  const TTembrixDocument& doc_;
  TStretches stretches_;
  TWaveformPoints& points_;
  std::int32_t stretch_ = -1;
  TExtremes left_, right_;
  std::vector<std::int32_t> leftFrames_, rightFrames_;  // of the points in Y
};

void addFrame(const TTembrixDocument& Doc, std::int32_t frame, TWaveformPoints& points) {
  points.Left.X.push_back(Doc.TimeOf(frame));
  points.Left.Y.push_back(Doc.arLeftCH[frame]);
  points.Right.X.push_back(Doc.TimeOf(frame));
  points.Right.Y.push_back(Doc.arRightCH[frame]);
}

// Wide spectrogram columns: they begin at n1 and at every multiple of Step
// (counted from frame 0) after it, the last one ending at n2. Each sums the
// power spectra of the summary's windows that begin in it and end by n2.
struct TColumnSums {
  std::int32_t Step = 0;
  std::int32_t Columns = 0;
  std::vector<double> Left, Right;  // column by column, Bins each
  std::vector<std::int32_t> Windows;
  std::int32_t FirstFrame(std::int32_t n1, std::int32_t c) const { return c == 0 ? n1 : (n1 / Step + c) * Step; }
};
TColumnSums columnSums(const TTembrixDocument& Doc, std::int32_t n1, std::int32_t n2) {
  using S = TRecordingSummary;
  constexpr std::int32_t W = S::WindowFrames;
  TColumnSums sums;
  // Steps from frame 0 on, so that a view shows the same columns whatever
  // frame it begins with; long ones in whole blocks, which then each fall in
  // one column and are taken from the summary.
  sums.Step = (n2 - n1 - 1 + (Nx2 - 2) - 1) / (Nx2 - 2);
  if (sums.Step >= 16 * S::BlockFrames) sums.Step = (sums.Step + S::BlockFrames - 1) / S::BlockFrames * S::BlockFrames;
  sums.Columns = (n2 - 1) / sums.Step - n1 / sums.Step + 1;
  const std::size_t values = static_cast<std::size_t>(sums.Columns) * S::Bins;
  sums.Left.assign(values, 0.0);
  sums.Right.assign(values, 0.0);
  sums.Windows.assign(static_cast<std::size_t>(sums.Columns), 0);
  TStretches columns(sums.Step);
  const std::int32_t firstColumn = columns.of(n1);
  const auto columnOf = [&](std::int32_t frame) { return columns.of(frame) - firstColumn; };

  SignalProcessingDynamic::TPowerSpectrumSum spectra(W);
  const TRecordingSummary& summary = Doc.Summary();
  const auto addPower = [&](std::int32_t c, const auto& left, const auto& right, std::int32_t windows) {
    for (std::int32_t j = 0; j < S::Bins; ++j) {
      sums.Left[c * S::Bins + j] += left[j];
      sums.Right[c * S::Bins + j] += right[j];
    }
    sums.Windows[c] += windows;
  };
  for (std::size_t i = summary.BlockAfter(n1); i < summary.Blocks().size() && summary.Blocks()[i].Start < n2; ++i) {
    const S::TBlock& b = summary.Blocks()[i];
    if (i % S::GroupBlocks == 0) {  // a whole group in one column: its sums
      const std::size_t last = std::min(i + S::GroupBlocks, summary.Blocks().size()) - 1;
      const std::int32_t end = summary.Blocks()[last].End();
      if (b.Start >= n1 && end <= n2 && columnOf(b.Start) == columnOf(end - 1)) {
        const S::TGroup& group = summary.Groups()[i / S::GroupBlocks];
        addPower(columnOf(b.Start), group.Power[0], group.Power[1], group.Windows);
        i = last;
        continue;
      }
    }
    const std::int32_t first = b.Start >= n1 ? 0 : (n1 - b.Start + W - 1) / W;
    const std::int32_t last = std::min(b.Windows(), (n2 - b.Start) / W);
    if (first >= last) continue;
    if (first == 0 && last == b.Windows() && columnOf(b.Start) == columnOf(b.Start + (last - 1) * W)) {
      addPower(columnOf(b.Start), summary.Power()[i][0], summary.Power()[i][1], last);
      continue;
    }
    for (std::int32_t w = first; w < last; ++w) {  // a block the range or a column border cuts through
      const std::int32_t start = b.Start + w * W;
      const std::int32_t c = columnOf(start);
      spectra.Add(Doc.arLeftCH + start, 1, &sums.Left[c * S::Bins]);
      spectra.Add(Doc.arRightCH + start, 1, &sums.Right[c * S::Bins]);
      ++sums.Windows[c];
    }
  }
  return sums;
}

}  // namespace

std::optional<TWaveformPoints> WaveformPoints(const TTembrixDocument& Doc, std::int32_t n1, std::int32_t n2) {
  if (!Doc.ClampRange(n1, n2)) return std::nullopt;

  TWaveformPoints points;
  if (n2 - n1 <= Nx1) {
    for (std::int32_t j = n1; j < n2; ++j) addFrame(Doc, j, points);
    return points;
  }
  points.Envelope = true;
  using S = TRecordingSummary;
  const std::int32_t s = (n2 - n1 - 1 + (Nx1 / 2 - 3) - 1) / (Nx1 / 2 - 3);
  addFrame(Doc, n1, points);
  TEnvelope envelope(Doc, s, points);
  if (s < S::PartFrames) {
    envelope.addFrames(n1, n2);
  } else {
    // Whole parts (and whole blocks) from the summary where they lie in one
    // stretch; the parts the range's ends or a stretch's border cut through
    // read frame by frame, each frame going to its own stretch. So each point
    // is exactly its stretch's extreme, however the blocks lie (a cut moves
    // them with their frames).
    const TRecordingSummary& summary = Doc.Summary();
    for (std::size_t i = summary.BlockAfter(n1); i < summary.Blocks().size() && summary.Blocks()[i].Start < n2; ++i) {
      const S::TBlock& b = summary.Blocks()[i];
      if (i + 8 < summary.Blocks().size()) __builtin_prefetch(&summary.Blocks()[i + 8]);
      if (b.Start >= n1 && b.End() <= n2 && envelope.sameStretch(b.Start, b.End() - 1)) {
        envelope.add(b.Whole[0], b.Whole[1], b.Start, b.Start);
        continue;
      }
      for (std::int32_t p = 0; p * S::PartFrames < b.Frames; ++p) {
        const std::int32_t from = b.Start + p * S::PartFrames, to = std::min(b.End(), from + S::PartFrames);
        if (from >= n1 && to <= n2 && envelope.sameStretch(from, to - 1))
          envelope.add(summary.Parts()[i][0][p], summary.Parts()[i][1][p], b.Start, from);
        else if (std::max(from, n1) < std::min(to, n2))
          envelope.addFrames(std::max(from, n1), std::min(to, n2));
      }
    }
  }
  envelope.finish();
  addFrame(Doc, n2 - 1, points);
  return points;
}

std::optional<TSpectrogramColumns> SpectrogramColumns(const TTembrixDocument& Doc, std::int32_t n1, std::int32_t n2) {
  if (!Doc.ClampRange(n1, n2)) return std::nullopt;

  auto [k, n] = thinning(n2 - n1, Nx2);

  const std::int32_t CUTTER = std::min<std::int32_t>(128, Doc.arWAVENOP);
  std::int32_t power = 1;
  while (power * 2 <= CUTTER) power *= 2;
  const std::int32_t FFTNOP = power / 2;
  const std::int32_t bins = FFTNOP / 2;

  // Columns wider than a window take the summary's windows (FFTNOP is theirs,
  // since a range of more than Nx2 × 64 frames needs a recording of 128 or more).
  const bool isWide = k > TRecordingSummary::WindowFrames;
  const TColumnSums wide = isWide ? columnSums(Doc, n1, n2) : TColumnSums{};
  if (isWide) n = wide.Columns;

  TSpectrogramColumns columns;
  columns.Columns = n;
  columns.Bins = bins;
  // With fewer than two bins' worth of window (recordings of 1 to 3 frames) there
  // is no point to show; a 1-frame recording also has no frequency step.
  if (bins <= 0) return columns;

  pDoubleArray freqRaw = nullptr;
  double times[2] = {Doc.TimeOf(0), Doc.TimeOf(1)};  // all the frequency step reads of the time line
  SignalProcessingDynamic::Time2Freq(times, freqRaw, FFTNOP);
  const IppBuffer<double> Freq(freqRaw);

  columns.Z.assign(Freq.get(), Freq.get() + bins);
  columns.X.reserve(static_cast<std::size_t>(n));
  columns.Left.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(bins));
  columns.Right.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(bins));
  const IppBuffer<double> tLeftCH(IPPDynamic::IIPP_MallocDouble(FFTNOP));
  const IppBuffer<double> tRightCH(IPPDynamic::IIPP_MallocDouble(FFTNOP));
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t s = isWide ? wide.FirstFrame(n1, i) : n1 + i * k;
    columns.X.push_back(Doc.TimeOf(s));
    if (isWide && wide.Windows[i] > 0) {  // the mean of its windows
      for (std::int32_t j = 0; j < bins; ++j) {
        columns.Left.push_back(wide.Left[i * bins + j] / wide.Windows[i]);
        columns.Right.push_back(wide.Right[i * bins + j] / wide.Windows[i]);
      }
      continue;
    }
    // One window from the column's first frame on (also a wide column too
    // short to hold a whole window of the summary).
    // A window running past the last frame reads only the frames that exist and
    // is zero-filled after them: each column shows exactly the sound from its
    // own start on, never samples of an earlier time.
    const std::int32_t present = std::min(FFTNOP, Doc.arWAVENOP - s);
    BlockMove::Move(Doc.arLeftCH + s, tLeftCH.get(), static_cast<std::intptr_t>(present) * sizeof(double));
    BlockMove::Move(Doc.arRightCH + s, tRightCH.get(), static_cast<std::intptr_t>(present) * sizeof(double));
    for (std::int32_t j = present; j < FFTNOP; ++j) tLeftCH[j] = tRightCH[j] = 0.0;

    pDoubleArray left = nullptr;
    pDoubleArray right = nullptr;
    SignalProcessingDynamic::PowerSpectrAlloc(tLeftCH.get(), left, FFTNOP);
    const IppBuffer<double> PSPLt(left);
    SignalProcessingDynamic::PowerSpectrAlloc(tRightCH.get(), right, FFTNOP);
    const IppBuffer<double> PSPRt(right);

    columns.Left.insert(columns.Left.end(), PSPLt.get(), PSPLt.get() + bins);
    columns.Right.insert(columns.Right.end(), PSPRt.get(), PSPRt.get() + bins);
  }
  return columns;
}
