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
      n1_(n1),
      gap_(n2 - n1),
      frames_(count - (n2 - n1)),
      slice_(arrays.OnDisk() ? diskSlice : memorySlice),
      lag_(2 * (arrays.OnDisk() ? diskSlice : 2 * memorySlice)) {
  if (arrays.OnDisk()) {
    buffers_.reset(IPPDynamic::IIPP_MallocDouble(static_cast<int>(2 * diskSlice)));
    if (!buffers_) throw std::bad_alloc();
  }
}

void TSliceMover::moveChannel(int c, const TMoved& moved, const TProgress* progress) {
  double* const x = c == 0 ? arrays_.Left() : arrays_.Right();
  double* const buffer = buffers_ ? buffers_.get() + c * diskSlice : nullptr;
  for (std::int64_t from = n1_, to = 0; from < frames_ && failure_ == 0; from = to) {
    to = std::min(frames_, (from / slice_ + 1) * slice_);
    const std::int64_t count = (to - from) * valueBytes;
    if (!buffer) {
      BlockMove::Move(x + from + gap_, x + from, static_cast<std::intptr_t>(count));
      moved(c, x + from, static_cast<std::int32_t>(from), static_cast<std::int32_t>(to));
    } else {
      // The frames read are clean (this cut has written only frames before
      // them) and go at once: a long cut would otherwise leave its tail in memory.
      KeepFirst(failure_, IPPDynamic::IIPP_ReadAt(x, (from + gap_) * valueBytes, buffer, count));
      if (failure_ == 0) KeepFirst(failure_, IPPDynamic::IIPP_WriteBack(x, (from + gap_) * valueBytes, count, 1));
      if (failure_ == 0) KeepFirst(failure_, IPPDynamic::IIPP_WriteAt(x, from * valueBytes, buffer, count));
      if (failure_ != 0) break;
      moved(c, buffer, static_cast<std::int32_t>(from), static_cast<std::int32_t>(to));
      KeepFirst(failure_, WriteBehind(x, n1_, from, to, lag_));
    }
    if (progress && *progress) (*progress)(double(to - n1_) / double(frames_ - n1_ + 1));
  }
}

void TSliceMover::Run(const TMoved& moved, const TProgress& progress) {
  std::thread right(&TSliceMover::moveChannel, this, 1, std::cref(moved), nullptr);
  try {
    moveChannel(0, moved, &progress);
  } catch (...) {  // `progress` broke its word: the right channel stops too
    KeepFirst(failure_, ECANCELED);
    right.join();
    throw;
  }
  right.join();
  if (failure_ != 0) throw SampleMessages::Damaged(arrays_.Folder(), arrays_.NoteDamage(failure_));
}

}  // namespace Tembrix
