#include "samples/SampleArrays.h"

#include "samples/CacheFolder.h"
#include "samples/SampleMessages.h"
#include "wav/AvailableMemory.h"
#include "wav/WaveFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <utility>

namespace Tembrix {

namespace {

constexpr auto valueBytes = static_cast<std::int64_t>(sizeof(double));

// What write-behind lets go is cut on 2 MiB borders (in frames): the page
// cache holds a file in pieces of up to that size, and keeps a piece that a
// range covers only in part.
constexpr std::int64_t writeBehindPiece = (std::int64_t{2} << 20) / valueBytes;

}  // namespace

int WriteBehind(const double* array, std::int64_t first, std::int64_t from, std::int64_t to, std::int64_t lag) {
  if (const int error = IPPDynamic::IIPP_WriteBack(array, from * valueBytes, (to - from) * valueBytes, 0)) return error;
  const auto border = [](std::int64_t frame) { return frame < 0 ? 0 : frame - frame % writeBehindPiece; };
  const std::int64_t behind = std::max(first, border(from - lag)), end = border(to - lag);
  return behind < end ? IPPDynamic::IIPP_WriteBack(array, behind * valueBytes, (end - behind) * valueBytes, 1) : 0;
}

TChannelArrays::TChannelArrays(pDoubleArray left, pDoubleArray right, std::string folder)
    : left_(left), right_(right), folder_(std::move(folder)) {}

TChannelArrays::TChannelArrays(TChannelArrays&& other) noexcept { *this = std::move(other); }

TChannelArrays& TChannelArrays::operator=(TChannelArrays&& other) noexcept {
  if (this == &other) return *this;
  Release();
  left_ = std::exchange(other.left_, nullptr);
  right_ = std::exchange(other.right_, nullptr);
  start_ = std::exchange(other.start_, 0);
  folder_ = std::exchange(other.folder_, {});
  damage_ = other.damage_.exchange(0);
  return *this;
}

void TChannelArrays::Release() {
  for (pDoubleArray* array : {&left_, &right_}) IPPDynamic::IppBuffer<double>{std::exchange(*array, nullptr)};
  start_ = 0;
  folder_.clear();
  damage_ = 0;
}

TChannelArrays TChannelArrays::For(std::uint64_t F, std::uint64_t available, std::uint64_t beside) {
  const std::uint64_t asked = 2 * F * sizeof(double), need = asked + beside, L = BufferLength(F);
  const std::uint64_t room = WaveFile::SystemAddressSpaceRoom();
  const bool inMemory = need <= available && L <= std::uint64_t(INT_MAX) && 2 * L * sizeof(double) <= room;
  if (!inMemory && (beside > available || asked > room)) throw SampleMessages::MemoryRefusal(need);
  const std::string folder = inMemory ? "" : ReadyCacheFolder(need, asked);
  IPPDynamic::IppBuffer<double> arrays[2];
  for (IPPDynamic::IppBuffer<double>& array : arrays) {
    array.reset(inMemory ? IPPDynamic::IIPP_MallocDouble(static_cast<int>(L))
                         : IPPDynamic::IIPP_MallocDoubleInFolder(static_cast<int>(F), folder.c_str()));
    if (array) continue;
    const int error = errno;
    if (inMemory) throw SampleMessages::MemoryRefusal(need);  // the allocator refused
    if (error == ENOSPC) throw SampleMessages::SpaceRefusal(need, folder, asked, FreeBytes(folder));  // filled meanwhile
    throw SampleMessages::FolderRefusal(need, folder, error);
  }
  return TChannelArrays(arrays[0].release(), arrays[1].release(), folder);
}

void TChannelArrays::Write(std::int64_t from, std::int64_t to, const double* left, const double* right) {
  for (const auto& [array, values] : {std::pair{left_, left}, std::pair{right_, right}}) {
    // A load fills fresh arrays, whose frame 0 is the allocation's.
    if (damage_ == 0) NoteDamage(IPPDynamic::IIPP_WriteAt(array, from * valueBytes, values, (to - from) * valueBytes));
    if (damage_ == 0) NoteDamage(WriteBehind(array, 0, from, to, 8 * (to - from)));
  }
  if (damage_ != 0) throw SampleMessages::OpenFailure(folder_, damage_);
}

void TChannelArrays::SettleLoad() {
  if (OnDisk() && NoteDamage(settle(0)) != 0) throw SampleMessages::OpenFailure(folder_, damage_);
}

void TChannelArrays::AbandonLoad(std::int64_t F) {
  if (!OnDisk())
    for (double* array : {left_, right_}) ReleasePages(array, BufferLength(static_cast<std::uint64_t>(F)));
}

void TChannelArrays::WithoutReadAhead(std::int64_t frames, const std::function<void()>& read) const {
  const auto advise = [&](int advice) {
    if (OnDisk())
      for (double* x : {left_, right_}) ::madvise(x, static_cast<std::size_t>(start_ + frames) * sizeof(double), advice);
  };
  advise(MADV_RANDOM);
  read();
  advise(MADV_NORMAL);
}

void TChannelArrays::SettleCut(std::int64_t from, std::int64_t to) {
  // From the border before `from` on; without `to`, to the end of the arrays,
  // where the reads' read-ahead reaches (the allocator ends the range at the
  // block's end).
  from += start_;
  if (OnDisk() && NoteDamage(settle(from - from % writeBehindPiece, std::min(to, INT64_MAX / 4) + start_)) != 0)
    throw SampleMessages::Damaged(folder_, damage_);
}

void TChannelArrays::DropFront(std::int64_t frames) {
  for (double* x : {left_, right_}) {
    if (OnDisk())  // room the file system may keep: nothing reads it again before TakeFront
      IPPDynamic::IIPP_FileSpace(x, start_ * valueBytes, frames * valueBytes, 0);
    else
      ReleasePages(x, static_cast<std::uint64_t>(start_ + frames));
  }
  start_ += frames;
}

void TChannelArrays::TakeFront(std::int64_t frames) {
  for (const double* x : {left_, right_})
    if (const int error = IPPDynamic::IIPP_FileSpace(x, (start_ - frames) * valueBytes, frames * valueBytes, 1))
      throw SampleMessages::NoRoomToUndo(folder_, error);
  start_ -= frames;
}

int TChannelArrays::settle(std::int64_t from, std::int64_t to) {
  std::atomic<int> failure{0};
  const std::int64_t bytes = (std::min(to, INT64_MAX / 16) - from) * valueBytes;
  for (const double* x : {left_, right_}) {
    if (failure == 0) KeepFirst(failure, IPPDynamic::IIPP_WriteBack(x, from * valueBytes, bytes, 1));
    if (failure == 0) KeepFirst(failure, IPPDynamic::IIPP_FlushBlock(x));
    KeepFirst(failure, IPPDynamic::IIPP_BlockFault(x));
  }
  return failure;
}

int TChannelArrays::copyFrom(const TChannelArrays& from, std::int64_t first, std::int64_t at, std::int64_t count) {
  constexpr std::int64_t piece = writeBehindPiece;
  // Frames on disk pass through a buffer in large reads, a piece of the page
  // cache at a time, and their pages go at once, with what the kernel's
  // read-ahead brought after them: read through the mapping they would come a
  // page at a time and stay in memory.
  IPPDynamic::IppBuffer<double> buffer;
  if (from.OnDisk()) {
    buffer.reset(IPPDynamic::IIPP_MallocDouble(static_cast<int>(piece)));
    if (!buffer) return ENOMEM;
  }
  std::atomic<int> failure{0};
  for (int c = 0; c < 2 && failure == 0; ++c) {
    double* const x = c == 0 ? left_ : right_;
    const double* const source = c == 0 ? from.left_ : from.right_;
    // Counted from the allocations' starts.
    for (std::int64_t s = from.start_ + first, e = 0; s < from.start_ + first + count && failure == 0; s = e) {
      e = std::min(from.start_ + first + count, (s / piece + 1) * piece);
      const std::int64_t bytes = (e - s) * valueBytes, to = start_ + at + (s - from.start_ - first);
      const double* values = source + s;
      if (buffer) {
        KeepFirst(failure, IPPDynamic::IIPP_ReadAt(source, s * valueBytes, buffer.get(), bytes));
        if (failure == 0) KeepFirst(failure, IPPDynamic::IIPP_WriteBack(source, s * valueBytes, INT64_MAX / 2, 1));
        values = buffer.get();
      }
      if (failure == 0) KeepFirst(failure, IPPDynamic::IIPP_WriteAt(x, to * valueBytes, values, bytes));
      if (failure == 0 && OnDisk()) KeepFirst(failure, WriteBehind(x, start_ + at, to, to + (e - s), 2 * piece));
    }
  }
  if (failure == 0 && OnDisk()) KeepFirst(failure, settle((start_ + at) - (start_ + at) % piece));
  return failure;
}

TChannelArrays TChannelArrays::CopyOf(const TChannelArrays& from, std::int64_t first, std::int64_t count,
                                      std::uint64_t available, std::uint64_t beside) {
  TChannelArrays kept = For(static_cast<std::uint64_t>(count), available, beside);
  int error = kept.copyFrom(from, first, 0, count);
  if (error == 0) error = from.Damage();  // a lost page of `from` was read as zeros
  if (error != 0) throw SampleMessages::KeepFailure(kept.OnDisk() ? kept.Folder() : from.Folder(), error);
  return kept;
}

int TChannelArrays::CopyInto(TChannelArrays& to, std::int64_t at, std::int64_t count) {
  const int error = to.NoteDamage(to.copyFrom(*this, 0, at, count));
  return error != 0 ? error : Flush();
}

int TChannelArrays::Damage() const {
  if (const int error = damage_) return error;
  if (OnDisk())
    for (const double* array : {left_, right_})
      if (const int error = IPPDynamic::IIPP_BlockFault(array)) return error;
  return 0;
}

int TChannelArrays::Flush() {
  if (OnDisk())
    for (const double* array : {left_, right_}) NoteDamage(IPPDynamic::IIPP_FlushBlock(array));
  return Damage();
}

int TChannelArrays::NoteDamage(int error) { return KeepFirst(damage_, error); }

std::uint64_t BufferLength(std::uint64_t F) {
  // The count is taken in single precision, but its logarithm in extended precision:
  // near a half-way exponent (741455 is just below 2^19.5) single precision would
  // round onto the half and then to the even neighbour.
  const float frames = static_cast<float>(F);
  int e = static_cast<int>(std::nearbyint(std::log2(static_cast<long double>(frames))));
  std::uint64_t L = std::uint64_t(1) << e;
  return L < F ? F : L;
}

void ReleasePages(double* buffer, std::uint64_t L) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buffer) + L * sizeof(double)) & ~(page - 1);
  if (buffer != nullptr && end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace Tembrix
