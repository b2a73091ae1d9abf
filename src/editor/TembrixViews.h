// What the editor's two views show of a document: the points the waveform
// series and the spectrogram series receive for the frames n1 … n2. Plain
// arithmetic on the document; the frame only hands the points to its charts.
#pragma once

#include "editor/TembrixDocument.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Tembrix {
// Most points one waveform series receives in one redraw.
constexpr std::int32_t Nx1 = 10000;
// Most columns one spectrogram receives in one redraw.
constexpr std::int32_t Nx2 = 300;
}  // namespace Tembrix

// The waveform of frames n1 … n2 − 1, one line per channel: X is a frame's
// time, Y its sample value, in the order the series receive them. A range of
// at most Nx1 frames gives every frame. A longer one gives its first frame,
// then for each stretch of s = ⌈(n2 − n1 − 1) / (Nx1 / 2 − 3)⌉ frames the
// lowest and the highest sample of the stretch in the order they occur, then
// its last frame: at most Nx1 points that reach every sample's value.
// Stretches are cut at multiples of s counted from frame 0, so a view shows
// the same stretches wherever it starts; from PartFrames frames on they are
// made of whole parts of the summary, each going to the stretch its first
// frame lies in.
struct TWaveformLine {
  std::vector<double> X;
  std::vector<double> Y;
};
struct TWaveformPoints {
  TWaveformLine Left;
  TWaveformLine Right;
  bool Envelope = false;  // the stretches' extremes, not every frame
};

// At most Nx2 columns over n1 … n2, with Bins = W div 2 points per column. W
// comes from the length of the whole recording: the largest power of two not
// above min(128, arWAVENOP), halved. Bins is 0 (and there are no points) for
// recordings of fewer than 4 frames. X is the time of a column's first frame.
// While k = (n2 − n1) div Nx2 is at most W (one column per frame when the
// range is no wider than Nx2), the columns are k frames apart from n1 on, and
// each is the power spectrum of the W frames from its first frame on
// (zero-filled past the last frame). Wider columns begin at n1 and at every
// multiple of ⌈(n2 − n1 − 1) / (Nx2 − 2)⌉ frames after it, counted from frame
// 0 (from 16 summary blocks on rounded up to whole blocks); each is the mean
// power spectrum of the summary's windows that begin in it and end by n2, or
// one that holds none, the spectrum of the W frames from its first frame on.
// The series receive the point (X[c], Left[c × Bins + j], Z[j]) as
// AddXYZ(x, y, z), column c by column and within a column by rising bin j.
struct TSpectrogramColumns {
  std::int32_t Columns = 0;
  std::int32_t Bins = 0;
  std::vector<double> X;  // per column: the time of its first frame
  std::vector<double> Z;  // per bin: its frequency in Hz
  std::vector<double> Left;  // power, Columns × Bins
  std::vector<double> Right;
};

// Both clamp n1 and n2 to the document first and give nothing for an empty range.
std::optional<TWaveformPoints> WaveformPoints(const TTembrixDocument& Doc, std::int32_t n1, std::int32_t n2);
// Needs the signal-processing library loaded.
std::optional<TSpectrogramColumns> SpectrogramColumns(const TTembrixDocument& Doc, std::int32_t n1, std::int32_t n2);
