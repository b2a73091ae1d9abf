// The lowest and the highest sample of a run and where each first occurs: what
// the summaries and the views keep of every stretch they draw.
#pragma once

#include <cstdint>

namespace Tembrix {

// The lowest and the highest value of a run of samples and where each first
// occurs, as an offset from a base the holder names. Empty: no sample yet.
struct TExtremes {
  double Low = 0;
  double High = 0;
  std::int32_t LowAt = -1;
  std::int32_t HighAt = -1;
  bool Empty() const { return LowAt < 0; }
};

// The extremes of Samples[0 … Count − 1], offsets from Samples (Count ≥ 1).
// A sample that is no number is passed over, unless it is the first: then the
// result is that sample at offset 0 as both extremes. Of equal samples (−0 and
// +0 among them) the first is taken, value and offset.
TExtremes ExtremesOf(const double* Samples, std::int32_t Count);
// The same of 16-bit samples, as the reader has them before they become
// doubles: a quarter of the bytes to go through.
TExtremes ExtremesOf(const std::int16_t* Samples, std::int32_t Count);
// Takes `More`, whose offsets count from `Base`, into `Into`; on a tie the
// sample Into already holds stays, so feeding runs in order keeps the first.
inline void MergeExtremes(TExtremes& Into, const TExtremes& More, std::int32_t Base) {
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

}  // namespace Tembrix
