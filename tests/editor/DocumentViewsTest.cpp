// The editor's document and what its views and the play request make of it,
// without any widget: buffers from the real allocator, signals with known answers.
#include "editor/TembrixDocument.h"
#include "editor/TembrixPlayRequest.h"
#include "editor/TembrixScroll.h"
#include "editor/TembrixViews.h"
#include "wav/WaveFile.h"

#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"
#include "SameSummary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <new>
#include <cmath>
#include <functional>
#include <numbers>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace Tembrix;

// Allocations through operator new that succeed before one throws
// std::bad_alloc; −1: none throws. The whole program's operator new is this
// one, so that a test can make each allocation of an operation fail in turn.
static std::atomic<long> allocationsBeforeFailure{-1};

void* operator new(std::size_t bytes) {
  if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0)
    throw std::bad_alloc();
  // The one it stands in front of, so that every operator delete fits.
  static void* (*const next)(std::size_t) = reinterpret_cast<void* (*)(std::size_t)>(::dlsym(RTLD_NEXT, "_Znwm"));
  return next(bytes);
}

// Fills documents with made-up frames, as a load would.
struct TTembrixDocumentTestAccess {
  static void Adopt(TTembrixDocument& doc, pDoubleArray left, pDoubleArray right, std::int32_t frames,
                    std::uint32_t rate) {
    doc.adopt(Tembrix::TChannelArrays(left, right), frames, rate, 16, 2);
  }
};

namespace {

// Holds one use of the library for the test, so that blocks can be taken and
// looked at after a document has given its own use back.
class Document : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadExternal::LoadDynamicIIPP()); }
  void TearDown() override { LoadExternal::FreeDynamicIIPP(); }

  // Fills `doc` as the reader does: `frames` frames at `rate`, with the
  // samples left(i) and right(i).
  static void fill(TTembrixDocument& doc, std::int32_t frames, std::uint32_t rate,
                   const std::function<double(std::int32_t)>& left,
                   const std::function<double(std::int32_t)>& right) {
    ASSERT_TRUE(doc.AcquireLibrary());
    pDoubleArray l = IPPDynamic::IIPP_MallocDouble(frames);
    pDoubleArray r = IPPDynamic::IIPP_MallocDouble(frames);
    for (std::int32_t i = 0; i < frames; ++i) {
      l[i] = left(i);
      r[i] = right(i);
    }
    TTembrixDocumentTestAccess::Adopt(doc, l, r, frames, rate);
  }
  static double counting(std::int32_t i) { return i; }
  static double negative(std::int32_t i) { return -i; }
};

constexpr std::int32_t Window = 64;  // the spectrogram window of every recording of 128 frames or more
constexpr double Rate = 8000;

}  // namespace

// --- The document ---

TEST_F(Document, GivesTheLeftThenTheRightChannelBack) {
  // A block given back is parked in the first free slot of its size and the next
  // request of that size takes the first one filled, so three requests after the
  // document has gone get its blocks back in the order it released them. (The
  // time line is worked out from the rate and holds no block.)
  constexpr std::int32_t frames = 300;
  std::vector<IPPDynamic::IppBuffer<double>> parked;
  for (int i = 0; i < 8; ++i) parked.emplace_back(IPPDynamic::IIPP_MallocDouble(frames));  // empties the slots

  std::vector<const double*> buffers;
  {
    TTembrixDocument doc;
    fill(doc, frames, 8000, counting, negative);
    buffers = {doc.arLeftCH, doc.arRightCH};
  }
  for (const double* buffer : buffers) {
    parked.emplace_back(IPPDynamic::IIPP_MallocDouble(frames));
    EXPECT_EQ(parked.back().get(), buffer);
  }
}

TEST_F(Document, ClampRangeKeepsBothBoundsInsideAndRejectsAnEmptyRange) {
  TTembrixDocument doc;
  fill(doc, 100, 8000, counting, negative);
  struct Case {
    std::int32_t n1, n2, lo, hi;
    bool nonEmpty;
  };
  for (const Case& c : {Case{10, 20, 10, 20, true}, Case{-5, 200, 0, 100, true}, Case{INT_MIN, INT_MAX, 0, 100, true},
                       Case{20, 10, 20, 10, false}, Case{100, 200, 100, 100, false}, Case{-9, -1, 0, 0, false},
                       Case{50, 50, 50, 50, false}}) {
    std::int32_t n1 = c.n1, n2 = c.n2;
    EXPECT_EQ(doc.ClampRange(n1, n2), c.nonEmpty) << c.n1 << " " << c.n2;
    EXPECT_EQ(n1, c.lo);
    EXPECT_EQ(n2, c.hi);
  }
}

// --- Waveform points ---

TEST_F(Document, WaveformTakesEveryFrameOfAShortRange) {
  TTembrixDocument doc;
  fill(doc, 100, 8000, counting, negative);
  const auto points = WaveformPoints(doc, 10, 15);
  ASSERT_TRUE(points);
  EXPECT_EQ(points->Left.Y, (std::vector<double>{10, 11, 12, 13, 14}));
  EXPECT_EQ(points->Right.Y, (std::vector<double>{-10, -11, -12, -13, -14}));
  ASSERT_EQ(points->Left.X.size(), 5u);
  EXPECT_EQ(points->Left.X.front(), doc.arTimeLine[10]);
  EXPECT_EQ(points->Left.X.back(), doc.arTimeLine[14]);
  EXPECT_EQ(points->Right.X, points->Left.X);
}

TEST_F(Document, WaveformClampsTheRangeAndGivesNothingForAnEmptyOne) {
  TTembrixDocument doc;
  fill(doc, 100, 8000, counting, negative);
  const auto whole = WaveformPoints(doc, -50, 500);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Left.Y.size(), 100u);
  EXPECT_EQ(whole->Left.Y.front(), 0);
  EXPECT_EQ(whole->Left.Y.back(), 99);
  EXPECT_FALSE(WaveformPoints(doc, 40, 40));
  EXPECT_FALSE(WaveformPoints(doc, 60, 40));
  EXPECT_FALSE(WaveformPoints(doc, 100, 200));
  EXPECT_FALSE(WaveformPoints(TTembrixDocument{}, 0, 10));
}

// --- Spectrogram columns ---

TEST_F(Document, SpectrogramOfAConstantHasPowerOnlyAtZeroAndOfACosineOnlyAtItsBin) {
  // A constant c gives c² / W at frequency 0; a cosine of amplitude A that makes
  // 5 whole turns in any W frames gives A² / (4 W) at bin 5, in every column.
  constexpr double c = 300, A = 1000;
  TTembrixDocument doc;
  fill(doc, 256, Rate, [](std::int32_t i) { return A * std::cos(2 * std::numbers::pi * 5 * i / Window); },
       [](std::int32_t) { return c; });
  const auto columns = SpectrogramColumns(doc, 0, 256);
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns->Columns, 256);
  EXPECT_EQ(columns->Bins, Window / 2);
  ASSERT_EQ(columns->X.size(), 256u);
  ASSERT_EQ(columns->Z.size(), static_cast<std::size_t>(Window / 2));
  ASSERT_EQ(columns->Left.size(), 256u * Window / 2);
  ASSERT_EQ(columns->Right.size(), columns->Left.size());
  for (std::int32_t bin = 0; bin < Window / 2; ++bin) EXPECT_NEAR(columns->Z[bin], bin * Rate / Window, 1e-6);
  for (std::int32_t column : {0, 1, 100, 192}) {  // windows that lie wholly inside the recording
    for (std::int32_t bin = 0; bin < Window / 2; ++bin) {
      EXPECT_EQ(columns->X[column], doc.arTimeLine[column]);
      EXPECT_NEAR(columns->Left[column * Window / 2 + bin], bin == 5 ? A * A / (4 * Window) : 0, 1e-6) << column << " " << bin;
      EXPECT_NEAR(columns->Right[column * Window / 2 + bin], bin == 0 ? c * c / Window : 0, 1e-6) << column << " " << bin;
    }
  }
}

TEST_F(Document, SpectrogramWindowsPastTheLastFrameAreZeroFilled) {
  // A constant c over the p frames that are left gives (c p)² / W³ at frequency 0.
  constexpr double c = 2000;
  TTembrixDocument doc;
  fill(doc, 200, Rate, [](std::int32_t) { return c; }, [](std::int32_t) { return -c; });
  const auto columns = SpectrogramColumns(doc, 190, 200);
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->Columns, 10);
  for (std::int32_t column = 0; column < 10; ++column) {
    const double present = 10 - column;
    const double expected = c * c * present * present / (double(Window) * Window * Window);
    EXPECT_EQ(columns->X[column], doc.arTimeLine[190 + column]);
    EXPECT_NEAR(columns->Left[column * Window / 2], expected, expected * 1e-9) << column;
    EXPECT_NEAR(columns->Right[column * Window / 2], expected, expected * 1e-9) << column;
  }
}

TEST_F(Document, SpectrogramStepsOverLongRangesAndTakesItsWindowFromTheWholeRecording) {
  TTembrixDocument doc;
  fill(doc, 1000, Rate, counting, negative);
  const auto columns = SpectrogramColumns(doc, 0, 1000);  // 1000 frames: 300 columns 3 frames apart
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns->Columns, Nx2);
  EXPECT_EQ(columns->Bins, Window / 2);
  ASSERT_EQ(columns->X.size(), static_cast<std::size_t>(Nx2));
  EXPECT_EQ(columns->X[1], doc.arTimeLine[3]);
  EXPECT_EQ(columns->X.back(), doc.arTimeLine[3 * (Nx2 - 1)]);

  const auto narrow = SpectrogramColumns(doc, 500, 510);  // a narrow span keeps the recording's window
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->Columns, 10);
  EXPECT_EQ(narrow->Bins, Window / 2);
  EXPECT_FALSE(SpectrogramColumns(doc, 510, 500));
}

TEST_F(Document, SpectrogramOfATinyRecordingHasColumnsButNoPoints) {
  // Windows: 3 frames → 1 (no bin); 4 → 2 (one bin); 100 → 32.
  for (const auto& [frames, bins] : {std::pair{3, 0}, std::pair{4, 1}, std::pair{100, 16}}) {
    TTembrixDocument doc;
    fill(doc, frames, Rate, counting, negative);
    const auto columns = SpectrogramColumns(doc, 0, frames);
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->Columns, frames);
    EXPECT_EQ(columns->Bins, bins);
    EXPECT_EQ(columns->Left.size(), static_cast<std::size_t>(frames * bins));
    EXPECT_EQ(columns->Right.size(), columns->Left.size());
    EXPECT_EQ(columns->Z.size(), static_cast<std::size_t>(bins));
  }
}

// --- Long ranges: the summary's envelope and mean spectra ---

namespace {

// Clicks of two frames in silence, one every 997 frames: on the left from
// frame 0 on, on the right 300 frames later and negative. At 8000 frames per
// second this is 250 seconds.
constexpr std::int32_t ClickFrames = 2'000'100;  // a multiple of Nx2, as whole seconds are
constexpr double Click = 20000;
double leftClicks(std::int32_t i) { return i % 997 < 2 ? Click : 0; }
double rightClicks(std::int32_t i) { return i >= 300 && (i - 300) % 997 < 2 ? -Click : 0; }

// Where a run of equal samples containing frame f begins.
std::int32_t runStart(const double* x, std::int32_t f) {
  while (f > 0 && x[f - 1] == x[f]) --f;
  return f;
}

// One channel's line of WaveformPoints(n1, n2): at most Nx1 points of real
// samples in time order, from the first frame of the range to its last, and
// every click with a frame in the range shows with its full height.
void expectEveryClickDrawn(const TTembrixDocument& doc, const TWaveformLine& line, const double* x, double click,
                           std::int32_t n1, std::int32_t n2) {
  ASSERT_LE(line.X.size(), static_cast<std::size_t>(Nx1));
  ASSERT_EQ(line.X.size(), line.Y.size());
  EXPECT_EQ(line.X.front(), doc.arTimeLine[n1]);
  EXPECT_EQ(line.X.back(), doc.arTimeLine[n2 - 1]);
  std::set<std::int32_t> drawn, present;
  for (std::size_t i = 0; i < line.X.size(); ++i) {
    const auto f = static_cast<std::int32_t>(std::lround(line.X[i] * Rate)) - 1;
    ASSERT_EQ(line.Y[i], x[f]) << "point " << i << " is no sample";
    if (i > 0) {
      ASSERT_LE(line.X[i - 1], line.X[i]) << i;
    }
    if (x[f] == click) drawn.insert(runStart(x, f));
  }
  for (std::int32_t f = n1; f < n2; ++f)
    if (x[f] == click) present.insert(runStart(x, f));
  EXPECT_EQ(drawn, present);
}

void expectEveryClickDrawn(const TTembrixDocument& doc, std::int32_t n1, std::int32_t n2) {
  SCOPED_TRACE(testing::Message() << "range " << n1 << " … " << n2);
  const auto points = WaveformPoints(doc, n1, n2);
  ASSERT_TRUE(points);
  expectEveryClickDrawn(doc, points->Left, doc.arLeftCH, Click, n1, n2);
  expectEveryClickDrawn(doc, points->Right, doc.arRightCH, -Click, n1, n2);
}

// Every column of a range that holds about seven clicks per column shows
// them: the power at frequency 0 of each is within a factor of two of the
// second one's. (The first and the last column can be cut short by the
// range's ends.)
void expectEveryColumnHearsTheClicks(const TTembrixDocument& doc, std::int32_t n1, std::int32_t n2) {
  SCOPED_TRACE(testing::Message() << "range " << n1 << " … " << n2);
  const auto columns = SpectrogramColumns(doc, n1, n2);
  ASSERT_TRUE(columns);
  ASSERT_GT(columns->Columns, Nx2 * 9 / 10);
  ASSERT_LE(columns->Columns, Nx2);
  for (const std::vector<double>* power : {&columns->Left, &columns->Right}) {
    const double first = (*power)[columns->Bins];
    EXPECT_GT(first, 0);
    for (std::int32_t c = 1; c + 1 < columns->Columns; ++c) {
      const double p = (*power)[c * columns->Bins];
      ASSERT_TRUE(p > first / 2 && p < first * 2) << "column " << c << ": " << p << " against " << first;
    }
  }
}

}  // namespace

TEST_F(Document, WaveformOfALongRangeDrawsEveryClickWithinTheBudget) {
  TTembrixDocument doc;
  fill(doc, ClickFrames, Rate, leftClicks, rightClicks);
  expectEveryClickDrawn(doc, 0, ClickFrames);  // stretches of 401 frames, from the summary
  expectEveryClickDrawn(doc, 12345, 1'012'345);  // 201 frames, read frame by frame
  expectEveryClickDrawn(doc, 998, ClickFrames - 3);  // begins and ends inside a click
}

// The whole view of a recording so long that its stretches hold more than a
// summary block, as the whole view of hours does (made-up frames: 42 million,
// 87 minutes at 8000 frames a second). Noise with pauses, both shorter and
// longer than a stretch: each stretch shows its own lowest and highest
// sample at frames of its own, as reading every frame would, so every pause
// a stretch holds whole is drawn flat.
TEST_F(Document, TheWholeViewOfHoursIsTheEnvelopeOfItsStretches) {
  constexpr std::int32_t N = 42'000'000;
  const auto sound = [](std::int32_t i, int c) {
    const bool pause = i % 100'000 < (i < N / 2 ? 30'000 : 5'000);
    return pause ? 0.0 : double(std::int32_t((std::uint32_t(2 * i + c) * 2654435761u) >> 21) - 1024);
  };
  TTembrixDocument doc;
  fill(doc, N, std::uint32_t(Rate), [&](std::int32_t i) { return sound(i, 0); }, [&](std::int32_t i) { return sound(i, 1); });
  const auto points = WaveformPoints(doc, 0, N);
  ASSERT_TRUE(points && points->Envelope);
  const std::int32_t s = (N - 1 + Nx1 / 2 - 4) / (Nx1 / 2 - 3), stretches = (N + s - 1) / s;
  ASSERT_GT(s, Tembrix::TRecordingSummary::BlockFrames);
  int flat = 0;
  for (const auto& [line, x] : {std::pair{&points->Left, doc.arLeftCH}, {&points->Right, doc.arRightCH}}) {
    ASSERT_EQ(line->Y.size(), std::size_t(2 + 2 * stretches));
    for (std::int32_t k = 0; k < stretches; ++k) {
      // Exactly the stretch's frames: a summary's part that a border cuts
      // through is read frame by frame.
      const std::int32_t from = k * s, to = std::min(N, (k + 1) * s);
      const auto [low, high] = std::minmax_element(x + from, x + to);
      const std::size_t p = 1 + 2 * std::size_t(k);
      ASSERT_EQ(std::min(line->Y[p], line->Y[p + 1]), *low) << "stretch " << k;
      ASSERT_EQ(std::max(line->Y[p], line->Y[p + 1]), *high) << "stretch " << k;
      for (const std::size_t q : {p, p + 1}) {
        const auto f = static_cast<std::int32_t>(std::lround(line->X[q] * Rate)) - 1;
        ASSERT_TRUE(f >= from && f < to && x[f] == line->Y[q]) << "stretch " << k << ", frame " << f;
      }
      ASSERT_LE(line->X[p], line->X[p + 1]);
      flat += *low == 0 && *high == 0;
    }
  }
  EXPECT_GT(flat, 1000) << "too few pauses drawn flat";
}

TEST_F(Document, SpectrogramColumnsOfALongRangeAllHearTheClicks) {
  TTembrixDocument doc;
  fill(doc, ClickFrames, Rate, leftClicks, rightClicks);
  expectEveryColumnHearsTheClicks(doc, 0, ClickFrames);
  expectEveryColumnHearsTheClicks(doc, 1001, ClickFrames - 1001);
}

TEST_F(Document, WideSpectrogramColumnsAreTheMeanSpectrumOfTheirWindows) {
  // As for one window: a constant c gives c² / W at frequency 0, a cosine of
  // amplitude A with 5 turns in every W frames A² / (4 W) at bin 5.
  constexpr double c = 300, A = 1000;
  // The whole range has columns of 17 blocks, most holding a whole group.
  TTembrixDocument doc;
  fill(doc, 9'800'000, Rate, [](std::int32_t) { return c; },
       [](std::int32_t i) { return A * std::cos(2 * std::numbers::pi * 5 * i / Window); });
  for (const auto& [n1, n2] : {std::pair{0, 9'800'000}, std::pair{777, 77'777}, std::pair{3333, 1'003'333}}) {
    const auto columns = SpectrogramColumns(doc, n1, n2);
    ASSERT_TRUE(columns);
    for (std::int32_t column = 0; column < columns->Columns; ++column)
      for (std::int32_t bin = 0; bin < Window / 2; ++bin) {
        const std::size_t at = column * Window / 2 + bin;
        ASSERT_NEAR(columns->Left[at], bin == 0 ? c * c / Window : 0, 1e-6) << column << " " << bin;
        ASSERT_NEAR(columns->Right[at], bin == 5 ? A * A / (4 * Window) : 0, 1e-6) << column << " " << bin;
      }
  }
}

TEST_F(Document, ACutBringsTheSummaryUpToDateSoTheMovedClicksShowWhereTheyAreNow) {
  TTembrixDocument doc;
  fill(doc, ClickFrames, Rate, leftClicks, rightClicks);
  doc.RemoveFrames(12345, 54321);  // inside blocks, many blocks apart
  doc.RemoveFrames(1'000'001, 1'000'003);  // two frames
  doc.RemoveFrames(doc.arWAVENOP - 5000, doc.arWAVENOP);  // the end
  const std::vector<TRecordingSummary::TBlock>& blocks = doc.Summary().Blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.front().Start, 0);
  for (std::size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].Start, blocks[i - 1].End()) << i;
  EXPECT_EQ(blocks.back().End(), doc.arWAVENOP);
  const auto& groups = doc.Summary().Groups();
  ASSERT_EQ(groups.size(), (blocks.size() + 15) / 16);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::int32_t windows = 0;
    for (std::size_t i = 16 * g; i < std::min(16 * g + 16, blocks.size()); ++i) windows += blocks[i].Windows();
    ASSERT_EQ(groups[g].Windows, windows) << g;
  }
  expectEveryClickDrawn(doc, 0, doc.arWAVENOP);
  expectEveryClickDrawn(doc, 10000, 1'010'000);
  expectEveryColumnHearsTheClicks(doc, 0, doc.arWAVENOP);
}

// A cut keeps the blocks beside it as they were and moves them with their
// frames: the views then draw what a fresh load of the frames left draws, the
// waveform exactly and the spectrogram within 0.5 dB in every cell above
// −40 dB of its column's loudest (its windows may lie up to 63 frames apart
// from a fresh load's), but for the columns at a seam, where one window
// across the seam leaks into other bins. Tones of whole turns in a window at
// slowly changing levels; cuts moving the frames after them and the frames
// before them.
TEST_F(Document, AfterCutsTheViewsDrawWhatAFreshLoadOfTheFramesLeftDraws) {
  const auto tone = [](int turns) {
    return [turns](std::int32_t i) {
      return (1000 + 300 * std::sin(i / 1e5)) * std::cos(2 * std::numbers::pi * turns * (i % Window) / Window);
    };
  };
  TTembrixDocument doc;
  fill(doc, 3'000'000, Rate, tone(5), tone(11));
  std::vector<std::int32_t> seams;
  for (const auto& [n1, n2] : {std::pair{2'000'001, 2'300'000}, {100'017, 100'020}, {5'000, 905'000}, {1'200'000, 1'200'001}}) {
    doc.RemoveFrames(n1, n2);
    for (std::int32_t& seam : seams) seam = seam >= n2 ? seam - (n2 - n1) : std::min(seam, n1);
    seams.push_back(n1);
  }
  TTembrixDocument fresh;
  const pDoubleArray left = doc.arLeftCH, right = doc.arRightCH;
  fill(fresh, doc.arWAVENOP, Rate, [&](std::int32_t i) { return left[i]; }, [&](std::int32_t i) { return right[i]; });
  for (const auto& [n1, n2] : {std::pair{0, int(doc.arWAVENOP)}, {10'000, 1'010'000}, {1'099'000, 1'101'000}}) {
    SCOPED_TRACE(testing::Message() << "range " << n1 << " … " << n2);
    const auto wave = WaveformPoints(doc, n1, n2), freshWave = WaveformPoints(fresh, n1, n2);
    ASSERT_TRUE(wave && freshWave);
    EXPECT_TRUE(wave->Left.X == freshWave->Left.X && wave->Left.Y == freshWave->Left.Y &&
                wave->Right.X == freshWave->Right.X && wave->Right.Y == freshWave->Right.Y);
    const auto columns = SpectrogramColumns(doc, n1, n2), freshColumns = SpectrogramColumns(fresh, n1, n2);
    ASSERT_TRUE(columns && freshColumns);
    ASSERT_EQ(columns->X, freshColumns->X);
    for (std::int32_t c = 0; c < columns->Columns; ++c) {
      const std::int32_t from = std::lround(columns->X[c] * Rate) - 1 - Window;
      const std::int32_t to = c + 1 < columns->Columns ? std::lround(columns->X[c + 1] * Rate) - 1 + Window : n2;
      if (std::any_of(seams.begin(), seams.end(), [&](std::int32_t seam) { return seam >= from && seam < to; })) continue;
      for (const auto& [power, freshPower] : {std::pair{&columns->Left, &freshColumns->Left}, {&columns->Right, &freshColumns->Right}}) {
        const auto cell = [&](const std::vector<double>* p, std::int32_t j) { return (*p)[c * columns->Bins + j]; };
        double loudest = 0;
        for (std::int32_t j = 0; j < columns->Bins; ++j) loudest = std::max(loudest, cell(freshPower, j));
        for (std::int32_t j = 0; j < columns->Bins; ++j)
          if (std::max(cell(power, j), cell(freshPower, j)) > 1e-4 * loudest) {
            ASSERT_LE(std::abs(10 * std::log10(cell(power, j) / cell(freshPower, j))), 0.5) << c << " " << j;
          }
      }
    }
  }
}

// --- The play request ---

using Samples = std::vector<std::int16_t>;

// The two outputs of a request, read as a playback reads them: slice by
// slice (`slice` frames each), into one interleaved buffer with a sentinel
// past its end.
struct Outputs {
  Samples out0, out1;
  bool complete = true;  // every read succeeded
};
Outputs readAll(const TPlayRequest& request, std::size_t slice = SoundPlayThread::SliceFrames) {
  const std::size_t frames = request.Source->Frames();
  std::vector<std::int16_t> interleaved(2 * frames + 1, 12345);
  Outputs o;
  for (std::size_t from = 0; from < frames && o.complete; from += slice)
    o.complete = request.Source->Read(from, std::min(slice, frames - from), interleaved.data() + 2 * from);
  EXPECT_EQ(interleaved.back(), 12345) << "written past the end";
  for (std::size_t i = 0; i < frames; ++i) {
    o.out0.push_back(interleaved[2 * i]);
    o.out1.push_back(interleaved[2 * i + 1]);
  }
  return o;
}

TEST_F(Document, PlayRequestRoundsHalfToEvenAndKeepsTheLowSixteenBits) {
  const std::vector<double> values = {2.5,     3.5,      -2.5,  70000, -40000, 32767.5,
                                      1e16,    2251799813685249.0 /* 2^51 + 1 */, 0.49999999999999994, -0.5};
  const Samples expected = {2, 4, -2, 4464, 25536, -32768, 0, 1, 0, 0};
  TTembrixDocument doc;
  fill(doc, static_cast<std::int32_t>(values.size()), 1000, [&](std::int32_t i) { return values[i]; }, negative);
  const TPlayRequest request = PlayRequest(doc, 0.0, 0.01, true, false);
  const Outputs o = readAll(request, 3);
  EXPECT_EQ(o.out0, expected);
  EXPECT_EQ(o.out1, expected);  // one chosen channel is heard on both
  EXPECT_EQ(request.SampleRate, 1000u);
  EXPECT_EQ(request.PositionLo, 0.0);

  // Far from zero, halfway cases and values past 32 bits round as Round does.
  const double hard[] = {-2.5, -3.5, 65537.5, -65538.5, 3e9 + 0.5, -4503599627370495.5, 4503599627370497.0,
                         9.3e18, -1e300, std::nan("")};
  TTembrixDocument far;
  fill(far, std::int32_t(std::size(hard)), 1000, [&](std::int32_t i) { return hard[i]; }, negative);
  const Outputs h = readAll(PlayRequest(far, 0.0, double(std::size(hard)) / 1000, true, true));
  ASSERT_EQ(h.out0.size(), std::size(hard));
  for (std::size_t i = 0; i < std::size(hard); ++i) EXPECT_EQ(h.out0[i], std::int16_t(std::llrint(hard[i]))) << hard[i];
}

TEST_F(Document, PlayRequestTakesTheOutputsFromTheChosenChannels) {
  TTembrixDocument doc;
  fill(doc, 4, 1000, counting, negative);
  const Samples left = {0, 1, 2, 3}, right = {0, -1, -2, -3};
  struct Case {
    bool left, right;
    Samples out0, out1;
  };
  for (const Case& c : {Case{true, true, left, right}, Case{true, false, left, left}, Case{false, true, right, right},
                        Case{false, false, right, left}}) {
    const Outputs o = readAll(PlayRequest(doc, 0.0, 0.004, c.left, c.right));
    EXPECT_EQ(o.out0, c.out0) << c.left << c.right;
    EXPECT_EQ(o.out1, c.out1) << c.left << c.right;
  }
}

// Read slice by slice, a long span arrives whole and in order, also around the
// slice edges, from the chosen channels and from the span's first frame on.
TEST_F(Document, PlayRequestOfALongSpanIsReadWholeSliceBySlice) {
  const std::int32_t frames = std::int32_t(SoundPlayThread::SliceFrames) * 3 + 12345;
  TTembrixDocument doc;
  fill(doc, frames, 1000, [](std::int32_t i) { return double(i % 30000); }, negative);
  const TPlayRequest request = PlayRequest(doc, 0.007, double(frames) / 1000, false, true);
  const std::size_t n = std::size_t(frames - 7);
  ASSERT_EQ(request.Source->Frames(), n);
  const Outputs o = readAll(request);
  EXPECT_TRUE(o.complete);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i)
    wrong += o.out0[i] != std::int16_t(-std::int32_t(i + 7)) || o.out1[i] != o.out0[i];
  EXPECT_EQ(wrong, 0u);
}

TEST_F(Document, PlayRequestClipsTheSpanToTheLoadedFrames) {
  TTembrixDocument doc;
  fill(doc, 10, 1000, counting, negative);
  struct Case {
    double lo, hi;
    Samples out0;
  };
  for (const Case& c : {Case{0.002, 0.005, {2, 3, 4}}, Case{0.005, 0.5, {5, 6, 7, 8, 9}},
                        Case{0.0101, 0.02, {}}, Case{-0.003, 0.002, {0, 1, 2, 3, 4}}, Case{0.006, 0.002, {}}}) {
    const TPlayRequest request = PlayRequest(doc, c.lo, c.hi, true, true);
    const Outputs o = readAll(request);
    EXPECT_EQ(o.out0, c.out0) << c.lo << " " << c.hi;
    EXPECT_EQ(o.out1.size(), c.out0.size());
    EXPECT_EQ(request.PositionLo, c.lo);
  }
  TTembrixDocument none;
  const Outputs empty = readAll(PlayRequest(none, 0.0, 1.0, true, true));
  EXPECT_TRUE(empty.out0.empty());
  EXPECT_TRUE(empty.out1.empty());

  // The whole time line (Lo = 1/R, Hi = N/R): frames 1 … N − 1.
  const TPlaySpan whole = PlaySpan(doc, doc.arTimeLine[0], doc.arTimeLine[9]);
  EXPECT_EQ(whole.s, 1);
  EXPECT_EQ(whole.n, 9);
}

// --- The document guards its samples against a playback reading them ---

// Reads a request on another thread, slice by slice, as a playback does, and
// tells how far it got before the samples were taken back.
class SpanReader {
 public:
  SpanReader(TTembrixDocument& doc, std::size_t slice) : request_(PlayRequest(doc, 0.0, 1e9, true, true)) {
    thread_ = std::thread([this, slice] {
      const std::size_t frames = request_.Source->Frames();
      std::vector<std::int16_t> out(2 * slice);
      for (std::size_t from = 0; from < frames; from += slice) {
        const std::size_t n = std::min(slice, frames - from);
        if (!request_.Source->Read(from, n, out.data())) break;
        for (std::size_t i = 0; i < n; ++i) wrong_ += out[2 * i] != std::int16_t((from + i) % 30000);
        read_ = from + n;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~SpanReader() { finish(); }
  // The frames read so far.
  std::size_t read() const { return read_; }
  // Waits until the reader is done: its last slice may end the reading before it counts it.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::size_t wrong() const { return wrong_; }

 private:
  TPlayRequest request_;
  std::atomic<std::size_t> read_{0};
  std::atomic<std::size_t> wrong_{0};
  std::thread thread_;
};

TEST_F(Document, ACutWaitsUntilThePlaybackHasReadItsSpan) {
  TTembrixDocument doc;
  fill(doc, 20000, 1000, [](std::int32_t i) { return double(i % 30000); }, negative);
  SpanReader reader(doc, 1000);  // 20 slices, 2 ms apart
  doc.RemoveFrames(0, 10000);
  const bool cutFirst = reader.read() < 19000;  // the cut came before the reader's last slice began
  reader.finish();
  EXPECT_FALSE(cutFirst);
  EXPECT_EQ(reader.read(), 20000u) << "the cut moved samples still to be read";
  EXPECT_EQ(reader.wrong(), 0u);
  EXPECT_EQ(doc.arWAVENOP, 10000);
  EXPECT_EQ(doc.arLeftCH[0], 10000.0);
  EXPECT_EQ(doc.arRightCH[9999], -19999.0);
}

TEST_F(Document, ALongCutMovesSliceBySliceAndReportsItsProgress) {
  // More frames on the side that moves than one slice holds, and a cut
  // shorter than a slice, so that each slice's move overlaps itself: the
  // frames after the cut move back, or (fewer before it) those before it
  // forward.
  for (const std::int32_t n1 : {1'500'000, 1'499'000}) {
    SCOPED_TRACE(n1);
    TTembrixDocument doc;
    fill(doc, 3000000, 44100, counting, negative);
    std::vector<double> reported;
    doc.RemoveFrames(n1, n1 + 700, [&](double f) { reported.push_back(f); });
    EXPECT_EQ(doc.arWAVENOP, 3000000 - 700);
    for (std::int32_t i = 0; i < doc.arWAVENOP; ++i) {
      const double from = i < n1 ? i : i + 700;
      ASSERT_EQ(doc.arLeftCH[i], from) << i;
      ASSERT_EQ(doc.arRightCH[i], -from) << i;
    }
    EXPECT_EQ(doc.arTimeLine[2999999], 3000000 / 44100.0);
    ASSERT_GE(reported.size(), 4u);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), 1.0);
  }
}

// Every allocation a cut makes fails in turn (through the test's own
// operator new): each failed cut leaves the document as it was, frames,
// count and summary, and the first cut that gets through is whole.
TEST_F(Document, ACutThatFailsLeavesTheDocumentAsItWas) {
  constexpr std::int32_t frames = 300'000, n1 = 1000, n2 = 50'000;
  TTembrixDocument doc;
  fill(doc, frames, Rate, leftClicks, rightClicks);
  const std::vector<double> left(doc.arLeftCH + 0, doc.arLeftCH + frames), right(doc.arRightCH + 0, doc.arRightCH + frames);
  const auto blocks = doc.Summary().Blocks();
  const auto parts = doc.Summary().Parts();
  const auto power = doc.Summary().Power();
  int failures = 0;
  for (;; ++failures) {
    allocationsBeforeFailure = failures;
    bool failed = false;
    try {
      doc.RemoveFrames(n1, n2);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    allocationsBeforeFailure = -1;
    if (!failed) break;
    SCOPED_TRACE(testing::Message() << "allocation " << failures << " failed");
    ASSERT_EQ(doc.arWAVENOP, frames);
    ASSERT_TRUE(std::equal(left.begin(), left.end(), doc.arLeftCH + 0) &&
                std::equal(right.begin(), right.end(), doc.arRightCH + 0));
    ASSERT_TRUE(sameBytes(blocks, doc.Summary().Blocks()) && sameBytes(parts, doc.Summary().Parts()) &&
                sameBytes(power, doc.Summary().Power()));
  }
  EXPECT_GT(failures, 0);
  ASSERT_EQ(doc.arWAVENOP, frames - (n2 - n1));
  EXPECT_EQ(doc.arLeftCH[n1], left[n2]);
  EXPECT_EQ(doc.arRightCH[frames - (n2 - n1) - 1], right[frames - 1]);
  expectEveryClickDrawn(doc, 0, doc.arWAVENOP);

  EXPECT_FALSE(doc.CanUndo());  // it got through where the removed frames are kept: made, not undoable

  // A cut kept and undone: frames and summary as before it. Then done again
  // while every allocation fails in turn: each failed redo leaves the
  // recording as it was.
  TTembrixDocument again;
  fill(again, frames, Rate, leftClicks, rightClicks);
  again.RemoveFrames(n1, n2);
  ASSERT_TRUE(again.CanUndo());
  again.UndoCut();
  for (int redoFailures = 0;; ++redoFailures) {
    ASSERT_EQ(again.arWAVENOP, frames);
    ASSERT_TRUE(std::equal(left.begin(), left.end(), again.arLeftCH + 0) &&
                std::equal(right.begin(), right.end(), again.arRightCH + 0));
    ASSERT_TRUE(sameBytes(blocks, again.Summary().Blocks()) && sameBytes(parts, again.Summary().Parts()) &&
                sameBytes(power, again.Summary().Power()));
    ASSERT_TRUE(again.CanRedo());
    allocationsBeforeFailure = redoFailures;
    try {
      again.RedoCut();
      allocationsBeforeFailure = -1;
      break;
    } catch (const std::bad_alloc&) {
      allocationsBeforeFailure = -1;
    }
  }
  EXPECT_EQ(again.arWAVENOP, frames - (n2 - n1));
  EXPECT_EQ(again.arLeftCH[n1], left[n2]);
}

TEST_F(Document, ANewLoadAndTheDestructionStopThePlaybackWithinOneSlice) {
  for (bool destroy : {false, true}) {
    auto doc = std::make_unique<TTembrixDocument>();
    fill(*doc, 200000, 1000, [](std::int32_t i) { return double(i % 30000); }, negative);
    SpanReader reader(*doc, 1000);  // 200 slices: 0.4 s at least
    while (reader.read() == 0) std::this_thread::yield();
    if (destroy) {
      doc.reset();
    } else {
      doc->arReportPath = QStringLiteral("/nonexistent/none.wav");
      EXPECT_ANY_THROW(doc->ReadFile());  // the old samples are taken back first
    }
    // The samples were taken back only once the reader had asked for its
    // next slice and been refused: what it read is final.
    const std::size_t read = reader.read();
    EXPECT_LT(read, 200000u) << "the reading was not stopped";
    reader.finish();
    EXPECT_EQ(reader.read(), read) << "read on after the samples were taken back";
    EXPECT_EQ(reader.wrong(), 0u);
  }
}

// The scroll bar's arithmetic at a billion frames, where products of positions
// and frames pass 2^31.
TEST(Scroll, ABillionFramesStepATenthOfTheViewAndReachBothEnds) {
  constexpr std::int64_t frames = 1'000'000'000, dn = 1000;
  const TScrollRange range = ScrollRange(frames, dn);
  EXPECT_EQ(range.Maximum, 9'999'990);  // (frames − dn) / a tenth of the view
  EXPECT_EQ(range.PageStep, 10);  // about one view
  EXPECT_EQ(ScrollFirstFrame(0, range.Maximum, frames, dn), 0);
  EXPECT_EQ(ScrollFirstFrame(range.Maximum, range.Maximum, frames, dn) + dn, frames);  // the view ends at the last frame
  for (const std::int64_t p : {std::int64_t{0}, std::int64_t{12345}, std::int64_t{range.Maximum} - 1})
    EXPECT_EQ(ScrollFirstFrame(p + 1, range.Maximum, frames, dn) - ScrollFirstFrame(p, range.Maximum, frames, dn), 100);
  EXPECT_EQ(ScrollPositionOf(frames - dn, range.Maximum, frames, dn), range.Maximum);
  EXPECT_EQ(ScrollPositionOf(500'000'000, range.Maximum, frames, dn), 5'000'000);
}

// A different tone and level in each block, so that a wide column's mean
// spectrum names the windows it averaged: each window (frames 64 w … 64 w + 63)
// holds whole turns of its block's tone, so its power lies in one bin. A
// column averages the windows that begin in it and end by n2. (After cuts the
// summary equals a fresh build: SummaryTest.)
TEST_F(Document, WideSpectrogramColumnsAverageExactlyTheWindowsThatBeginInThem) {
  constexpr std::int32_t frames = 10'000'000, block = TRecordingSummary::BlockFrames;
  const auto bin = [](std::int32_t b) { return 1 + b % 31; };
  const auto level = [](std::int32_t b) { return 100.0 + b % 29; };
  const auto tone = [&](std::int32_t i) {
    return level(i / block) * std::cos(2 * std::numbers::pi * bin(i / block) * (i % Window) / Window);
  };
  TTembrixDocument doc;
  fill(doc, frames, Rate, tone, tone);
  const auto source = [](std::int32_t w) { return w * Window / block; };  // the block window w lies in
  const auto expectColumns = [&](std::int32_t n1, std::int32_t n2) {
    SCOPED_TRACE(testing::Message() << "range " << n1 << " … " << n2);
    const auto columns = SpectrogramColumns(doc, n1, n2);
    ASSERT_TRUE(columns);
    for (std::int32_t c = 0; c < columns->Columns; ++c) {
      const std::int32_t from = c == 0 ? n1 : std::lround(columns->X[c] * Rate) - 1;
      const std::int32_t to = c + 1 == columns->Columns ? n2 : std::lround(columns->X[c + 1] * Rate) - 1;
      std::vector<double> power(Window / 2);
      double windows = 0;
      for (std::int32_t w = (from + Window - 1) / Window; w * Window < to && (w + 1) * Window <= n2; ++w, ++windows)
        power[bin(source(w))] += level(source(w)) * level(source(w)) / (4 * Window);
      for (std::int32_t j = 0; j < Window / 2 && windows > 0; ++j)
        ASSERT_NEAR(columns->Left[c * Window / 2 + j], power[j] / windows, 1e-3) << c << " " << j;
    }
  };
  expectColumns(0, frames);  // columns of 17 blocks, mostly whole groups
  expectColumns(777, 3'000'777);  // columns of about 5 blocks, cut through
}
