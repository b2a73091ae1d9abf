// Whether two recording summaries, or two vectors of plain values, are the
// same byte for byte.
#pragma once

#include "editor/TembrixSummary.h"

#include <cstring>
#include <vector>

template <class T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The groups member by member: a group's bytes include padding.
inline bool sameSummary(const Tembrix::TRecordingSummary& a, const Tembrix::TRecordingSummary& b) {
  if (!sameBytes(a.Blocks(), b.Blocks()) || !sameBytes(a.Parts(), b.Parts()) || !sameBytes(a.Power(), b.Power()) ||
      a.Groups().size() != b.Groups().size())
    return false;
  for (std::size_t g = 0; g < a.Groups().size(); ++g)
    if (a.Groups()[g].Windows != b.Groups()[g].Windows || a.Groups()[g].Power != b.Groups()[g].Power) return false;
  return true;
}
