// The recording's summary after cuts: the one a fresh build of the frames left gives.
#include "editor/TembrixSummary.h"

#include "dsp/LoadExternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

using Tembrix::TRecordingSummary;

namespace {

bool same(const Tembrix::TExtremes& a, const Tembrix::TExtremes& b) {
  return a.Low == b.Low && a.High == b.High && a.LowAt == b.LowAt && a.HighAt == b.HighAt;
}
bool near(double a, double b) { return std::abs(a - b) <= 1e-6 * std::max(std::abs(a), std::abs(b)) + 1e-9; }

}  // namespace

TEST(Summary, AfterAnyCutsEqualsAFreshBuildOfTheFramesLeft) {
  ASSERT_TRUE(LoadExternal::LoadDynamicIIPP());
  std::mt19937 random(33);
  std::vector<double> left(600'000), right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = std::uniform_int_distribution<int>(-32768, 32767)(random);
    right[i] = std::uniform_int_distribution<int>(-300, 300)(random);  // ties: the first one counts
  }
  // Cuts of nothing, on and one frame beside window, part, block and group
  // borders, at the start and the end, at random, and of everything.
  std::vector<std::pair<std::int32_t, std::int32_t>> cuts{{0, 0}, {1000, 1000}, {600'000, 600'000}};
  for (std::int32_t border : {64, 256, 2048, 16 * 2048})
    for (auto [d1, d2] : {std::pair{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}})
      cuts.push_back({2 * border + d1, 3 * border + d2});
  cuts.push_back({0, 100});
  for (int i = 0; i < 30; ++i) cuts.push_back({-1, std::uniform_int_distribution<std::int32_t>(0, 5000)(random)});
  cuts.push_back({-2, 0});
  TRecordingSummary summary, fresh;
  summary.Build(left.data(), right.data(), static_cast<std::int32_t>(left.size()));
  for (auto [n1, n2] : cuts) {
    const auto frames = static_cast<std::int32_t>(left.size());
    if (n1 == -1) n1 = std::uniform_int_distribution<std::int32_t>(0, frames)(random), n2 = std::min(frames, n1 + n2);
    if (n1 == -2) n2 = frames;  // everything
    SCOPED_TRACE(testing::Message() << "cut " << n1 << " … " << n2 << " of " << frames);
    left.erase(left.begin() + n1, left.begin() + n2);
    right.erase(right.begin() + n1, right.begin() + n2);
    summary.Cut(left.data(), right.data(), frames - (n2 - n1), n1, n2);
    fresh.Build(left.data(), right.data(), frames - (n2 - n1));
    ASSERT_EQ(summary.Blocks().size(), fresh.Blocks().size());
    ASSERT_EQ(summary.Groups().size(), fresh.Groups().size());
    for (std::size_t b = 0; b < fresh.Blocks().size(); ++b)
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(summary.Blocks()[b].Start, fresh.Blocks()[b].Start) << b;
        ASSERT_EQ(summary.Blocks()[b].Frames, fresh.Blocks()[b].Frames) << b;
        ASSERT_TRUE(same(summary.Blocks()[b].Whole[c], fresh.Blocks()[b].Whole[c])) << b;
        for (int p = 0; p < TRecordingSummary::PartsPerBlock; ++p)
          ASSERT_TRUE(same(summary.Parts()[b][c][p], fresh.Parts()[b][c][p])) << b << " " << p;
        for (int j = 0; j < TRecordingSummary::Bins; ++j)
          ASSERT_TRUE(near(summary.Power()[b][c][j], fresh.Power()[b][c][j])) << b << " " << j;
      }
    for (std::size_t g = 0; g < fresh.Groups().size(); ++g) {
      ASSERT_EQ(summary.Groups()[g].Windows, fresh.Groups()[g].Windows) << g;
      for (int c = 0; c < 2; ++c)
        for (int j = 0; j < TRecordingSummary::Bins; ++j)
          ASSERT_TRUE(near(summary.Groups()[g].Power[c][j], fresh.Groups()[g].Power[c][j])) << g << " " << j;
    }
  }
  EXPECT_TRUE(summary.Blocks().empty());
  LoadExternal::FreeDynamicIIPP();
}
