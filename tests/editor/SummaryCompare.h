// Whether two summaries of the same frames agree: the layout and the extremes
// exactly, the power sums within float rounding.
#pragma once

#include "editor/TembrixSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

inline ::testing::AssertionResult SameSummary(const Tembrix::TRecordingSummary& a,
                                              const Tembrix::TRecordingSummary& b) {
  using S = Tembrix::TRecordingSummary;
  // Equal only when sizes match and the raw bytes match; an empty pair skips memcmp, which is
  // never handed the data pointers of empty vectors.
  const auto sameBytes = [](const auto& x, const auto& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) == 0);
  };
  // Allows a difference up to 1e-6 of y plus 1e-9, e.g. 0.001000001 for y = 1000; the negated test
  // also fails when either value is NaN.
  const auto near = [](const auto* x, const auto* y, std::size_t count, const char* what, std::size_t at) {
    for (std::size_t i = 0; i < count; ++i)
      if (!(std::abs(x[i] - y[i]) <= 1e-6 * std::abs(y[i]) + 1e-9))
        return ::testing::AssertionFailure() << what << " " << at << ", value " << i << ": " << x[i] << " vs " << y[i];
    return ::testing::AssertionSuccess();
  };
  // Blocks and parts, which hold the extremes, must match byte for byte.
  if (!sameBytes(a.Blocks(), b.Blocks())) return ::testing::AssertionFailure() << "the blocks differ";
  if (!sameBytes(a.Parts(), b.Parts())) return ::testing::AssertionFailure() << "the parts differ";
  if (a.Power().size() != b.Power().size()) return ::testing::AssertionFailure() << "the power sums differ in number";
  const auto floats = [](const S& s) { return reinterpret_cast<const float*>(s.Power().data()); };
  // Reads every power entry as a flat run of 4-byte floats, so the count is the entry size over 4
  // times the number of entries.
  if (auto r = near(floats(a), floats(b), sizeof(S::TPower) / 4 * b.Power().size(), "power", 0); !r) return r;
  if (a.Groups().size() != b.Groups().size()) return ::testing::AssertionFailure() << "the groups differ in number";
  for (std::size_t g = 0; g < b.Groups().size(); ++g) {
    if (a.Groups()[g].Windows != b.Groups()[g].Windows) return ::testing::AssertionFailure() << "windows of group " << g;
    // Compares both channels as one run of 2 × Bins floats starting at channel 0.
    if (auto r = near(a.Groups()[g].Power[0].data(), b.Groups()[g].Power[0].data(), 2 * S::Bins, "group", g); !r)
      return r;
  }
  return ::testing::AssertionSuccess();
}
