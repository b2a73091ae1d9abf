#include "samples/SliceMover.h"

#include "blockmove/BlockMove.h"
#include "samples/SampleMessages.h"

#include <cerrno>
#include <new>
#include <thread>

namespace Tembrix {

namespace {

constexpr auto valueBytes = static_cast<std::int64_t>(sizeof(double));
constexpr std::int64_t memorySlice = 32 * TSliceMover::SliceAlign;  // 512 KiB
constexpr std::int64_t diskSlice = 128 * TSliceMover::SliceAlign;   // 2 MiB

}  // namespace

TSliceMover::TSliceMover(TChannelArrays& arrays, std::int32_t n1, std::int32_t n2, std::int32_t count)
    : arrays_(arrays),
      from_(n2),
      to_(n1),
      count_(std::int64_t{count} - n2),
      slice_(arrays.OnDisk() ? diskSlice : memorySlice),
      lag_(2 * (arrays.OnDisk() ? diskSlice : 2 * memorySlice)) {
  if (arrays.OnDisk()) {
    buffers_.reset(IPPDynamic::IIPP_MallocDouble(static_cast<int>(2 * diskSlice)));
    if (!buffers_) throw std::bad_alloc();
  }
}

TSliceMover::TSliceMover(TChannelArrays& arrays, TOpening, std::int32_t n1, std::int32_t gap, std::int32_t count)
    : TSliceMover(arrays, n1, n1, count) {
  to_ = std::int64_t{n1} + gap;
}

void TSliceMover::moveChannel(int c, const TProgress* progress) {
  // Frames counted from the allocation's start, which the library's calls take.
  double* const x = arrays_.Base(c);
  const std::int64_t start = arrays_.Start();
  double* const buffer = buffers_ ? buffers_.get() + c * diskSlice : nullptr;
  const std::int64_t shift = from_ - to_, first = start + to_, end = first + count_;
  const bool back = shift < 0;  // an opening: the last frames move first
  for (std::int64_t done = 0; done < count_ && failure_ == 0;) {
    // The slice [from, to) of the frames' new places.
    const std::int64_t from = back ? std::max(first, (end - done - 1) / slice_ * slice_) : first + done;
    const std::int64_t to = back ? end - done : std::min(end, (from / slice_ + 1) * slice_);
    done += to - from;
    const std::int64_t count = (to - from) * valueBytes;
    if (!buffer) {
      BlockMove::Move(x + from + shift, x + from, static_cast<std::intptr_t>(count));
    } else {
      // The frames read are clean (this move has written only frames beside
      // them, on the side it moves towards) and go at once: a long move would
      // otherwise leave its source in memory.
      KeepFirst(failure_, IPPDynamic::IIPP_ReadAt(x, (from + shift) * valueBytes, buffer, count));
      if (failure_ == 0) KeepFirst(failure_, IPPDynamic::IIPP_WriteBack(x, (from + shift) * valueBytes, count, 1));
      if (failure_ == 0) KeepFirst(failure_, IPPDynamic::IIPP_WriteAt(x, from * valueBytes, buffer, count));
      if (failure_ != 0) break;
      if (!back)
        KeepFirst(failure_, WriteBehind(x, first, from, to, lag_));
      else if (to + lag_ <= end)  // written back a lag above, where this move has been
        KeepFirst(failure_, IPPDynamic::IIPP_WriteBack(x, (from + lag_) * valueBytes, count, 1));
      if (back && failure_ == 0) KeepFirst(failure_, IPPDynamic::IIPP_WriteBack(x, from * valueBytes, count, 0));
    }
    if (progress && *progress) (*progress)(double(done) / double(count_ + 1));
  }
}

void TSliceMover::Run(const TProgress& progress) {
  std::thread right(&TSliceMover::moveChannel, this, 1, nullptr);
  try {
    moveChannel(0, &progress);
  } catch (...) {  // `progress` broke its word: the right channel stops too
    KeepFirst(failure_, ECANCELED);
    right.join();
    throw;
  }
  right.join();
  if (failure_ != 0) throw SampleMessages::Damaged(arrays_.Folder(), arrays_.NoteDamage(failure_));
}

}  // namespace Tembrix
