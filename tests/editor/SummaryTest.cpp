// The recording's summary: after cuts, each block a fresh build of its frames, and an undo; its size; the
// extremes it keeps, against a plain pass.
#include "editor/TembrixSummary.h"

#include "dsp/LoadExternal.h"
#include "SameSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using Tembrix::TRecordingSummary;
using S = TRecordingSummary;

namespace {

template <class T>  // power sums: within float rounding (layout and extremes: exactly)
void expectNear(const T* a, const T* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ASSERT_NEAR(a[i], b[i], 1e-6 * std::abs(b[i]) + 1e-9) << i;
}

// The first lowest and the first highest sample, one by one. A sample that is
// no number compares false, so one at the start stands as both extremes.
template <class T>
Tembrix::TExtremes plainExtremes(const std::vector<T>& s) {
  std::int32_t low = 0, high = 0;
  for (std::int32_t i = 1; i < static_cast<std::int32_t>(s.size()); ++i) {
    if (s[i] < s[low]) low = i;
    if (s[i] > s[high]) high = i;
  }
  return {double(s[low]), double(s[high]), low, high};
}

}  // namespace

// The vector pass gives what the plain one gives, bit for bit: the first of
// equal samples (−0 and +0 are equal), whatever the count beside the vectors'
// and chunks' widths, and over 16-bit samples also past the pieces a 16-bit
// chunk count holds (4,194,176 samples).
TEST(Summary, ExtremesEqualThePlainPassBitForBit) {
  std::mt19937 random(46);
  const auto any = [&](int a, int b) { return double(std::uniform_int_distribution(a, b)(random)); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Sample i of n.
  const std::vector<std::pair<const char*, std::function<double(std::int32_t, std::int32_t)>>> cases{
      {"random", [&](auto, auto) { return any(-32768, 32767); }},
      {"many ties", [&](auto, auto) { return any(-2, 2); }},
      {"all equal", [](auto, auto) { return 7.0; }},
      {"lowest first, highest last", [&](auto i, auto n) { return i == n - 1 ? 32767 : i == 0 ? -32768 : any(-9, 9); }},
      {"highest first, lowest last", [&](auto i, auto n) { return i == n - 1 ? -32768 : i == 0 ? 32767 : any(-9, 9); }},
      {"zeros of both signs", [&](auto, auto) { return any(0, 2) == 0 ? 1.0 : any(0, 1) ? 0.0 : -0.0; }},
      {"no number first", [&](auto i, auto) { return i == 0 ? nan : any(-9, 9); }},
      {"no numbers among", [&](auto, auto) { return any(0, 3) == 0 ? nan : any(-9, 9); }},
  };
  const auto same = [](const Tembrix::TExtremes& a, const Tembrix::TExtremes& b) {
    static_assert(sizeof a == 24, "no padding");
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  for (const auto& [name, sample] : cases)
    for (const std::int32_t n : {1, 2, 3, 31, 32, 33, 63, 64, 65, 127, 128, 129, 256, 1000, 4'200'001}) {
      SCOPED_TRACE(testing::Message() << name << ", " << n << " samples");
      std::vector<double> values(static_cast<std::size_t>(n));
      for (std::int32_t i = 0; i < n; ++i) values[i] = sample(i, n);
      const Tembrix::TExtremes e = Tembrix::ExtremesOf(values.data(), n);
      EXPECT_TRUE(same(e, plainExtremes(values))) << e.Low << " at " << e.LowAt << ", " << e.High << " at " << e.HighAt;
      if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) continue;
      const std::vector<std::int16_t> samples(values.begin(), values.end());
      EXPECT_TRUE(same(Tembrix::ExtremesOf(samples.data(), n), plainExtremes(samples)));
    }
}

// After any cuts each block summarises its own frames as a fresh build of
// them would (a cut keeps the blocks beside it and summarises only its seam),
// the blocks tile the frames left, and undoing the cut gives back the summary
// of before it, byte for byte.
TEST(Summary, AfterAnyCutsEachBlockIsAFreshBuildOfItsFramesAndAnUndoGivesTheOldSummaryBack) {
  ASSERT_TRUE(LoadExternal::LoadDynamicIIPP());
  std::mt19937 random(33);
  const auto uniform = [&](std::int32_t a, std::int32_t b) { return std::uniform_int_distribution(a, b)(random); };
  std::vector<double> left(600'000), right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = uniform(-32768, 32767);
    right[i] = uniform(-300, 300);  // many ties: the first one counts
  }
  // Cuts on and one frame beside window, part, block and group borders, at
  // the start, at random, at the end and of everything.
  std::vector<std::pair<std::int32_t, std::int32_t>> cuts{{0, 100}};
  for (std::int32_t border : {64, 256, 2048, 16 * 2048})
    for (auto [d1, d2] : {std::pair{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}})
      cuts.push_back({2 * border + d1, 3 * border + d2});
  for (int i = 0; i < 30; ++i) cuts.push_back({-1, uniform(1, 5000)});  // -1: that many frames anywhere
  cuts.insert(cuts.end(), {{-2, 100}, {-2, INT_MAX}});  // -2: the last so many frames
  TRecordingSummary summary;
  summary.Build(left.data(), right.data(), static_cast<std::int32_t>(left.size()));
  const std::size_t freshBlocks = summary.Blocks().size();
  std::size_t made = 0;
  for (auto [n1, n2] : cuts) {
    const auto frames = static_cast<std::int32_t>(left.size());
    if (n1 < 0) {
      n2 = std::min(n2, frames);
      n1 = n1 == -1 ? uniform(0, frames - n2) : frames - n2;
      n2 += n1;
    }
    SCOPED_TRACE(testing::Message() << "cut " << n1 << " … " << n2 << " of " << frames);
    const TRecordingSummary before = summary;
    const TRecordingSummary::TReplaced replaced = summary.Replaced(n1, n2);
    left.erase(left.begin() + n1, left.begin() + n2);
    right.erase(right.begin() + n1, right.begin() + n2);
    summary.BeginCut(n1, n2);
    summary.EndCut(left.data(), right.data());
    ++made;
    std::int32_t end = 0;
    for (std::size_t i = 0; i < summary.Blocks().size(); ++i) {
      const S::TBlock& b = summary.Blocks()[i];
      ASSERT_TRUE(b.Start == end && b.Frames >= 1 && b.Frames <= S::BlockFrames) << i;
      end = b.End();
      TRecordingSummary fresh;
      fresh.Build(left.data() + b.Start, right.data() + b.Start, b.Frames);
      ASSERT_EQ(std::memcmp(&b.Whole, &fresh.Blocks()[0].Whole, sizeof b.Whole), 0) << i;
      ASSERT_EQ(std::memcmp(&summary.Parts()[i], &fresh.Parts()[0], sizeof(S::TParts)), 0) << i;
      ASSERT_NO_FATAL_FAILURE(expectNear(summary.Power()[i][0].data(), fresh.Power()[0][0].data(), 2 * S::Bins));
    }
    ASSERT_EQ(end, frames - (n2 - n1));
    ASSERT_LE(summary.Blocks().size(), freshBlocks + made);
    ASSERT_EQ(summary.Groups().size(), (summary.Blocks().size() + S::GroupBlocks - 1) / S::GroupBlocks);
    for (std::size_t g = 0; g < summary.Groups().size(); ++g) {
      S::TGroup sum;
      for (std::size_t i = g * S::GroupBlocks; i < std::min((g + 1) * S::GroupBlocks, summary.Blocks().size()); ++i) {
        sum.Windows += summary.Blocks()[i].Windows();
        for (int c = 0; c < 2; ++c)
          for (int j = 0; j < S::Bins; ++j) sum.Power[c][j] += summary.Power()[i][c][j];
      }
      ASSERT_EQ(summary.Groups()[g].Windows, sum.Windows) << g;
      ASSERT_NO_FATAL_FAILURE(expectNear(summary.Groups()[g].Power[0].data(), sum.Power[0].data(), 2 * S::Bins));
    }
    TRecordingSummary undone = summary;
    undone.Reserve(replaced);
    undone.Restore(replaced);
    ASSERT_TRUE(sameSummary(undone, before));
  }
  EXPECT_TRUE(summary.Blocks().empty());
  LoadExternal::FreeDynamicIIPP();
}

// The summaries stay a small share of the recording's 16 bytes a frame, up to
// the longest recording a document holds: 2.25 %, 0.36 bytes a frame.
TEST(Summary, TakesAtMostTwoAndAQuarterPercentOfTheRecording) {
  for (const std::int64_t frames : {std::int64_t{1} << 15, std::int64_t{1} << 20, std::int64_t{158'760'000},
                                    std::int64_t{INT_MAX}})
    EXPECT_LE(Tembrix::SummaryBytes(frames), 36 * std::uint64_t(frames) / 100) << frames << " frames";
}
