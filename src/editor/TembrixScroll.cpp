/*
 * Maps between a scroll bar's positions and the first frame of a zoomed view, each as a share of
 * the frames − dn frames the view can start at.
 */
#include "editor/TembrixScroll.h"

#include "common/SharedTypes.h"

#include <algorithm>
#include <cmath>

namespace Tembrix {

TScrollRange ScrollRange(std::int64_t frames, std::int64_t dn) {
  const long double range = static_cast<long double>(frames - dn);
  const long double tenth = std::max(static_cast<long double>(dn) / 10, 1.0L);
  // Example: frames 100000 and dn 1000 give range 99000 and tenth 100, so 990 positions and a page
  // of round(990 × 1000 / 99000) = 10.
  const long double positions = std::max(100.0L, std::min(std::ceil(range / tenth), range));
  if (positions == 100) return {};
  return {static_cast<int>(positions), static_cast<int>(std::max<std::int64_t>(1, Round(positions * dn / range)))};
}

// In extended precision, like the time conversion, so that a position halfway
// between two frames goes to the even one.
std::int64_t ScrollFirstFrame(std::int64_t position, std::int64_t maximum, std::int64_t frames, std::int64_t dn) {
  return Round(static_cast<long double>(position) / maximum * static_cast<long double>(frames - dn));
}

int ScrollPositionOf(std::int64_t n1, std::int64_t maximum, std::int64_t frames, std::int64_t dn) {
  const long double last = static_cast<long double>(maximum);
  const long double position = static_cast<long double>(n1) / static_cast<long double>(frames - dn) * last;
  // The clamp puts frames outside 0 … frames − dn at the bar's ends.
  return static_cast<int>(Round(std::clamp(position, 0.0L, last)));
}

}  // namespace Tembrix
