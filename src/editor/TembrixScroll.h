// The scroll bar of a zoomed view, as arithmetic on frame counts: a view dn
// frames wide moves over a recording of `frames` frames. 64-bit throughout, so
// that no product of positions and frames overflows on the longest recordings.
#pragma once

#include <cstdint>

namespace Tembrix {

struct TScrollRange {
  int Maximum = 100;  // positions 0 … Maximum
  int PageStep = 1;
};

// Positions 0 … 100 and a page of one as long as a step of 1 % of the scroll
// range moves the view by at most a tenth of its width. A narrower view gets as
// many positions as a step of at most a tenth of the view (or of one frame)
// takes, and a page of about one view, so that every frame can be brought into
// view. For a zoomed view: dn < frames.
TScrollRange ScrollRange(std::int64_t frames, std::int64_t dn);

// The first frame of the view at `position` of 0 … `maximum`: position ×
// (frames − dn) / maximum, rounded ties to even. The view runs on for dn
// frames, so the last position shows the recording's last frame.
std::int64_t ScrollFirstFrame(std::int64_t position, std::int64_t maximum, std::int64_t frames, std::int64_t dn);

// The position of 0 … `maximum` whose view starts nearest to frame n1.
int ScrollPositionOf(std::int64_t n1, std::int64_t maximum, std::int64_t frames, std::int64_t dn);

}  // namespace Tembrix
