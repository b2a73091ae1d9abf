// A cut's move of the frames on one side of the span over both channels at once.
#pragma once

#include "common/SharedTypes.h"
#include "dsp/IPPDynamic.h"
#include "samples/SampleArrays.h"

#include <cstdint>
#include <functional>

namespace Tembrix {

// Moves frames n2 … count − 1 of both channels to n1 …, the right channel on
// a second thread; or frames n1 … count − 1 to n1 + gap …, opening room for
// gap frames (a cut that moves the frames before it forward opens such a gap
// at frame 0, which the arrays then give up; an undo opens the gap back).
// Frames count from the arrays' frame 0 as the move begins. Each channel moves
// in place, a slice at a time from the end it moves towards (from the front
// for a cut, from the back for an opening): a slice lands only on frames
// already moved or given up, so none overwrites one still to move. Slices end
// on `SliceAlign`-frame borders of the allocation. In memory a slice moves within the
// array and is seen there while it is in the cache. On disk it passes through
// a buffer in two large calls, a read of the file and a write (through the
// mapping the disk would be read and written a page at a time), and is seen
// in the buffer, so the tail is read once; the pages read are let go at once,
// each slice written is written back, and the slices some way behind are
// waited for and let go. Borders and lengths are 64-bit: a recording may hold
// up to 2³¹ − 1 frames.
class TSliceMover {
 public:
  static constexpr std::int64_t SliceAlign = 2048;
  // Takes what the move needs before a frame moves: on disk a slice's buffer
  // for each channel (std::bad_alloc when memory cannot give it).
  TSliceMover(TChannelArrays& arrays, std::int32_t n1, std::int32_t n2, std::int32_t count);
  // The opening of `gap` frames at n1 of `count` frames; the arrays have room
  // for count + gap.
  struct TOpening {};
  TSliceMover(TChannelArrays& arrays, TOpening, std::int32_t n1, std::int32_t gap, std::int32_t count);

  // Moves the frames. A disk failure damages the arrays and throws the cut's
  // ECacheDiskFailure once both channels have stopped; what `progress` throws
  // stops both and passes on. `progress` hears from this thread of each slice
  // of the left channel.
  void Run(const TProgress& progress);

 private:
  void moveChannel(int channel, const TProgress* progress);

  TChannelArrays& arrays_;
  std::int64_t from_, to_, count_;  // count_ frames move from frame from_ to frame to_
  std::int64_t slice_, lag_;
  IPPDynamic::IppBuffer<double> buffers_;  // on disk: a slice for each channel
  std::atomic<int> failure_{0};
};

}  // namespace Tembrix
