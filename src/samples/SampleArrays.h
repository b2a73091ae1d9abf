// Where a recording's samples live: the two channels' arrays of doubles, in
// memory, or, when memory cannot hold them, in unnamed files in the cache
// folder (CacheFolder.h), mapped so that everyone reads them as memory.
//
// The document asks this room for arrays of F frames and then loads, cuts and
// saves through it; every difference between the two places is kept here.
// On disk the samples are written with large sequential writes (the
// mapping is only read), written back behind the writer so that dirty pages
// never pile up in memory, and settled (written back, flushed, their fault
// asked) before a load or a cut counts as done. A disk failure damages the
// recording for good: it is then never saved.
#pragma once

#include "common/FirstFailure.h"
#include "common/SharedTypes.h"
#include "dsp/IPPDynamic.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Tembrix {

class TChannelArrays {
 public:
  TChannelArrays() = default;
  // Takes over two arrays from the library's allocator; `folder` is where
  // they live in files, "" for memory.
  TChannelArrays(pDoubleArray left, pDoubleArray right, std::string folder = {});
  TChannelArrays(TChannelArrays&& other) noexcept;
  TChannelArrays& operator=(TChannelArrays&& other) noexcept;
  ~TChannelArrays() { Release(); }

  // Arrays for F frames (1 ≤ F ≤ 2³¹ − 1) where they fit, asked before
  // anything is allocated, since the allocator promises far more than the
  // machine or the process's limits can give. In memory, when `available`
  // bytes hold their values (16 bytes a frame) and the `beside` bytes the
  // recording needs beside them, and the address space holds the arrays'
  // length (BufferLength); else, when memory holds `beside`,
  // exactly F values each in files in the cache folder, their room reserved.
  // Throws the refusal (ENotEnoughMemory) that says why neither can hold them.
  static TChannelArrays For(std::uint64_t F, std::uint64_t available, std::uint64_t beside);

  // Frame 0 of each channel. It is frame Start() of the allocation: a cut that
  // moves the frames before it forward leaves the room in front unused.
  pDoubleArray Left() const { return left_ ? left_ + start_ : nullptr; }
  pDoubleArray Right() const { return right_ ? right_ + start_ : nullptr; }
  std::int64_t Start() const { return start_; }
  // The allocation of a channel, which the library's calls on it take.
  pDoubleArray Base(int channel) const { return channel == 0 ? left_ : right_; }
  // Frame `frames` becomes frame 0 (the frames before it were given up): the
  // whole pages in front of it go back to the system, and on disk their room
  // to the file system.
  void DropFront(std::int64_t frames);
  // Undoes DropFront(frames): frame 0 moves `frames` back, its frames yet to
  // be written. On disk their room is taken again first; a disk without it
  // refuses (NoRoomToUndo), leaving the arrays as they were.
  void TakeFront(std::int64_t frames);
  bool OnDisk() const { return !folder_.empty(); }
  const std::string& Folder() const { return folder_; }
  // Gives the arrays back, the left one first.
  void Release();

  // The load. In memory the reader converts straight into the arrays
  // (LoadTarget gives them, null on disk); on disk it converts into buffers
  // of its own and Write puts each stretch [from, to) into the files, from
  // either of the reader's threads, throwing the open's ECacheDiskFailure once
  // any write has failed. SettleLoad puts all F frames on disk (nothing to do
  // in memory) and throws that failure too; AbandonLoad lets a failed or
  // cancelled load's pages go in memory.
  pDoubleArray LoadTarget(int channel) const { return OnDisk() ? nullptr : channel == 0 ? left_ : right_; }
  void Write(std::int64_t from, std::int64_t to, const double* left, const double* right);
  void SettleLoad();
  void AbandonLoad(std::int64_t F);

  // Runs `read` with the kernel's read-ahead of the files off, so that the
  // few blocks it reads do not bring megabytes around them into memory.
  void WithoutReadAhead(std::int64_t frames, const std::function<void()>& read) const;
  // Puts everything a cut wrote from frame `from` on (up to frame `to` when
  // given, else with the frames past the end) on disk, and lets their pages
  // go; throws the damage.
  void SettleCut(std::int64_t from, std::int64_t to = INT64_MAX / 2);

  // 0 while the samples are what was read and cut; else the errno of the
  // disk failure that damaged them (a write, a flush, a page the disk lost,
  // the cache file system turned read-only, or a write-back the kernel
  // failed), for good. Cheap enough to be asked every few hundred
  // milliseconds: it waits for no write.
  int Damage() const;
  // Waits until the files are on disk, which reports the kernel's own failed
  // write-backs too; returns Damage().
  int Flush();
  // Records a failure as the damage unless there is one; returns the damage.
  int NoteDamage(int error);

  // Frames [first, first + count) of `from` kept aside (so that a cut can be
  // undone): arrays of exactly `count` frames in memory where `available`
  // bytes hold them and `beside`, else in the cache folder, chosen and
  // reserved as For does, written and settled before this returns. Throws
  // ENotEnoughMemory where neither can hold them and ECacheDiskFailure
  // (KeepFailure) when the disk failed under the copy; `from` is only read.
  static TChannelArrays CopyOf(const TChannelArrays& from, std::int64_t first, std::int64_t count,
                               std::uint64_t available, std::uint64_t beside);
  // Writes the `count` frames these arrays hold into frames [at, at + count)
  // of `to`, which has room for them, and settles what was written there on
  // disk. 0, or the errno of a failure: a read of these arrays that met a lost
  // page (nothing of `to` is damaged by that, but what was written there reads
  // zeros in part), or a write of `to`, which damages `to`.
  int CopyInto(TChannelArrays& to, std::int64_t at, std::int64_t count);

 private:
  // Writes back frames [from, to) of both arrays, counted from the
  // allocation's start, flushes them and asks their fault: the first failure,
  // or 0.
  int settle(std::int64_t from, std::int64_t to = INT64_MAX / 2);
  // Copies frames [first, first + count) of `from` to frames [at, at + count)
  // of these arrays in pieces of 2 MiB, writing on disk behind itself and
  // settling at the end: 0 or the errno of the first failure.
  int copyFrom(const TChannelArrays& from, std::int64_t first, std::int64_t at, std::int64_t count);

  pDoubleArray left_ = nullptr;
  pDoubleArray right_ = nullptr;
  std::int64_t start_ = 0;
  std::string folder_;  // "" in memory
  std::atomic<int> damage_{0};
};

// Starts writing frames [from, to) of a disk-backed array to its file, and
// waits for the frames `lag` behind them (from `first` on), letting their
// pages go, so that dirty pages never pile up in memory, whatever the memory
// group: its writeback need not follow it. 0, or the errno of a failure.
int WriteBehind(const double* array, std::int64_t first, std::int64_t from, std::int64_t to, std::int64_t lag);

// The length of each in-memory array for F frames: the power of two nearest to
// F on a logarithmic scale when it is at least F, otherwise F (1000 -> 1024,
// 1400 -> 1400, 1449 -> 2048). F must be at least 1.
std::uint64_t BufferLength(std::uint64_t F);

// Lets the pages of a buffer of L values go back to the system at once,
// keeping the buffer itself (the allocator keeps freed large blocks backed
// for the next request of their size).
void ReleasePages(double* buffer, std::uint64_t L);

}  // namespace Tembrix
