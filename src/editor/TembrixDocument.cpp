#include "editor/TembrixDocument.h"

#include "blockmove/BlockMove.h"
#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"
#include "wav/AvailableMemory.h"
#include "wav/WaveFile.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/magic.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

struct TTembrixDocument::TReading::TReads {
  std::mutex mutex;
  std::condition_variable ended;
  int active = 0;                   // readings begun and not ended
  std::atomic<std::uint64_t> stops{0};  // how often the document took its samples back
};

TTembrixDocument::TReading::TReading(TTembrixDocument& Doc) {
  if (!Doc.reads_) Doc.reads_ = std::make_shared<TReads>();
  reads_ = Doc.reads_;
  std::lock_guard lock(reads_->mutex);
  ++reads_->active;
  stopsBefore_ = reads_->stops.load();
}

bool TTembrixDocument::TReading::Stopped() const { return !reads_ || reads_->stops.load() != stopsBefore_; }

void TTembrixDocument::TReading::End() {
  if (!reads_) return;
  {
    std::lock_guard lock(reads_->mutex);
    --reads_->active;
  }
  reads_->ended.notify_all();
  reads_ = nullptr;
}

void TTembrixDocument::waitForReadings(bool stop) {
  if (!reads_) return;
  std::unique_lock lock(reads_->mutex);
  if (stop) ++reads_->stops;
  reads_->ended.wait(lock, [this] { return reads_->active == 0; });
}

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

ENotEnoughMemory refusal(std::uint64_t need) {
  return ENotEnoughMemory("Недостаточно памяти и места на диске для записи (" + std::to_string((need + MiB - 1) / MiB) +
                          " МБ). Закройте другие окна или освободите место на диске.");
}

// The free bytes of the file system that holds `folder`.
std::uint64_t freeBytes(const std::string& folder) {
  struct statvfs space {};
  return ::statvfs(folder.c_str(), &space) == 0 ? std::uint64_t{space.f_bavail} * space.f_frsize : 0;
}

// Writes what a load has just converted to a disk-backed array's file, and
// lets the pages go some stretches behind, so that dirty pages never pile up
// in memory, whatever the memory group: its writeback need not follow it.
void writeBehind(const double* array, std::size_t from, std::size_t to) {
  constexpr std::size_t lagStretches = 8;
  const auto bytes = static_cast<std::int64_t>((to - from) * sizeof(double));
  IPPDynamic::IIPP_WriteBack(array, static_cast<std::int64_t>(from * sizeof(double)), bytes, 0);
  const std::size_t lag = lagStretches * (to - from);
  if (from >= lag) IPPDynamic::IIPP_WriteBack(array, static_cast<std::int64_t>((from - lag) * sizeof(double)), bytes, 1);
}

}  // namespace

TTembrixDocument::TTembrixDocument() : availableMemory_(WaveFile::SystemAvailableMemory) {}

void TTembrixDocument::RemoveFrames(std::int32_t n1, std::int32_t n2, const TProgress& progress) {
  waitForReadings(false);
  // Forward moves in place, a slice at a time from the front: a slice lands
  // only on frames already moved or cut, so none overwrites one still to move.
  // Summarising the frames from the cut on afresh takes about three times as
  // long as moving them; the bar gives each its share.
  constexpr double moveShare = 0.25;
  const auto share = [&progress](double from, double width) {
    return progress ? TProgress([&progress, from, width](double f) { progress(from + width * f); }) : TProgress{};
  };
  const TProgress moving = share(0, moveShare);
  constexpr std::int64_t sliceFrames = std::int64_t{1} << 20;
  const std::int64_t count = arWAVENOP - n2;
  std::int64_t moved = 0;
  for (pDoubleArray channel : {arLeftCH, arRightCH})
    for (std::int64_t done = 0; done < count; done += sliceFrames) {
      const std::int64_t n = std::min(sliceFrames, count - done);
      BlockMove::Move(channel + n2 + done, channel + n1 + done, static_cast<std::intptr_t>(n * sizeof(double)));
      if (onDisk_) writeBehind(channel, static_cast<std::size_t>(n1 + done), static_cast<std::size_t>(n1 + done + n));
      moved += n;
      if (moving) moving(double(moved) / double(2 * count));
    }
  arWAVENOP = arWAVENOP - (n2 - n1);
  summary_.Cut(arLeftCH, arRightCH, arWAVENOP, n1, n2, share(moveShare, 1 - moveShare));
}

void TTembrixDocument::SaveTo(const std::string& path, const TProgress& progress) const {
  pDoubleArray time = arTimeLine, left = arLeftCH, right = arRightCH;
  WaveFile::SaveDataToWavFile(path, false, time, left, right, arWAVENOP, progress);
}

void TTembrixDocument::release() {
  // The time line first, then the left and the right channel.
  arWAVENOP = 0;
  onDisk_ = false;
  summary_ = {};
  for (TDocumentField<pDoubleArray>* buffer : {&arTimeLine, &arLeftCH, &arRightCH}) {
    IPPDynamic::IppBuffer<double>{static_cast<pDoubleArray>(*buffer)};
    *buffer = nullptr;
  }
}

void TTembrixDocument::adopt(pDoubleArray time, pDoubleArray left, pDoubleArray right, std::int32_t frames,
                             std::uint32_t rate, std::uint16_t bits, std::uint16_t bytes,
                             Tembrix::TRecordingSummary* summary) {
  release();
  arTimeLine = time;
  arLeftCH = left;
  arRightCH = right;
  arWAVENOP = frames;
  if (frames > 0) {
    arSampRate = rate;
    arBitsPerSample = bits;
    sampleBytes_ = bytes;
  }
  if (summary)
    summary_ = std::move(*summary);
  else
    summary_.Build(arLeftCH, arRightCH, arWAVENOP);
}

TTembrixDocument::~TTembrixDocument() {
  waitForReadings(true);
  release();
  if (holdsLibrary_) LoadExternal::FreeDynamicIIPP();
}

bool TTembrixDocument::AcquireLibrary() {
  if (!holdsLibrary_) holdsLibrary_ = LoadExternal::LoadDynamicIIPP();
  return holdsLibrary_;
}

std::uint64_t Tembrix::OpenMemoryNeed(std::uint64_t frames) {
  return 3 * frames * sizeof(double) + MemoryBesideArrays(frames);
}

std::uint64_t Tembrix::MemoryBesideArrays(std::uint64_t frames) {
  constexpr std::uint64_t toolkitMarginBytes = std::uint64_t{64} << 20;
  return SummaryBytes(static_cast<std::int64_t>(frames)) + toolkitMarginBytes;
}

std::string Tembrix::DiskFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = cache && *cache == '/' ? cache : home && *home ? std::filesystem::path(home) / ".cache" : "";
  if (base.empty()) return {};
  const std::filesystem::path folder = base / "tembrix";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  struct statfs kind {};
  // Pages of a file in memory-backed file systems stay in memory.
  if (error || ::statfs(folder.c_str(), &kind) != 0 || kind.f_type == TMPFS_MAGIC || kind.f_type == RAMFS_MAGIC) return {};
  return folder;
}

bool TTembrixDocument::ReadFile(const TProgress& progress) {
  waitForReadings(true);  // the buffers are replaced
  release();
  nothingLoadedReason_.clear();
  const std::string path = arReportPath.toStdString();
  TDateTime date = 0;
  WaveFile::TWaveInfo info;  // holds the file open until the load ends, however it ends
  const bool accepted = WaveFile::GetWaveInfo(path, date, info);
  RecDT = date;
  const std::uint64_t F = accepted ? info.FramesInData() : 0;
  if (F == 0) {  // the reader notes why nothing loads, or raises "Division by zero"
    if (accepted) WaveFile::ReadWaveData(info, false, nullptr, nullptr, nullptr);
    nothingLoadedReason_ = info.NothingLoadedReason();
    return false;
  }
  // Asked before allocating: the allocator promises far more than the machine
  // or the process's limits can give, and filling such buffers gets the
  // process killed with every window in it. The arrays go to a file on disk
  // when memory cannot hold the frames the reader fills, but can hold the rest.
  const std::uint64_t L = WaveFile::BufferLength(F);
  const std::uint64_t capacity = 3 * L * sizeof(double);
  const std::uint64_t need = Tembrix::OpenMemoryNeed(F), available = AvailableMemory();
  const bool mapped = L <= std::uint64_t(INT_MAX) && capacity <= WaveFile::SystemAddressSpaceRoom();
  std::string folder;
  if (mapped && need > available && Tembrix::MemoryBesideArrays(F) <= available) folder = Tembrix::DiskFolder();
  const bool onDisk = !folder.empty() && freeBytes(folder) >= capacity;
  if (!mapped || (need > available && !onDisk)) throw refusal(need);

  std::array<IPPDynamic::IppBuffer<double>, 3> fresh;
  for (IPPDynamic::IppBuffer<double>& array : fresh) {
    array.reset(onDisk ? IPPDynamic::IIPP_MallocDoubleInFolder(static_cast<int>(L), folder.c_str())
                       : IPPDynamic::IIPP_MallocDouble(static_cast<int>(L)));
    if (!array) throw refusal(need);  // the allocator refused, or the disk filled meanwhile
  }
  double* const time = fresh[0].get();
  double* const left = fresh[1].get();
  double* const right = fresh[2].get();
  Tembrix::TRecordingSummary summary;
  summary.Begin(static_cast<std::int32_t>(F));
  std::int32_t frames = 0;
  try {
    frames = WaveFile::ReadWaveData(info, arReverse, time, left, right, progress, [&](std::size_t from, std::size_t to) {
      summary.Converted(left, right, static_cast<std::int32_t>(from), static_cast<std::int32_t>(to));
      if (onDisk)
        for (const double* array : {time, left, right}) writeBehind(array, from, to);
    });
  } catch (...) {
    if (!onDisk)  // the allocator keeps freed memory for the next request of its size
      for (IPPDynamic::IppBuffer<double>& array : fresh) WaveFile::ReleasePages(array.get(), L);
    throw;
  }
  if (static_cast<std::uint64_t>(frames) == F)
    summary.End(left, right);
  else  // the file shrank since it was opened
    summary.Build(left, right, frames);
  if (onDisk)
    for (const double* array : {time, left, right}) IPPDynamic::IIPP_WriteBack(array, 0, std::int64_t(F * sizeof(double)), 1);
  if (frames == 0) {
    nothingLoadedReason_ = info.NothingLoadedReason();
    return false;
  }
  adopt(fresh[0].release(), fresh[1].release(), fresh[2].release(), frames, info.SampleRate, info.BitsPerSample,
        static_cast<std::uint16_t>(info.SampleBytes()), &summary);
  onDisk_ = onDisk;
  return true;
}

namespace {

std::int32_t roundSaturated(long double frame) {
  if (!(frame >= INT_MIN)) return INT_MIN;  // NaN lands here too
  if (frame > INT_MAX) return INT_MAX;
  return static_cast<std::int32_t>(Round(frame));
}

}  // namespace

double TTembrixDocument::TimeOf(std::int32_t i) const {
  double t = 0;
  WaveFile::FillTimeLine(&t, static_cast<std::size_t>(i), 1, arSampRate);
  return t;
}

std::int32_t TTembrixDocument::timeToFrame(double t) const {
  return roundSaturated(static_cast<long double>(arSampRate) * static_cast<long double>(t));
}

std::int32_t TTembrixDocument::spanToFrames(double Lo, double Hi) const {
  return roundSaturated(static_cast<long double>(arSampRate) *
                        (static_cast<long double>(Hi) - static_cast<long double>(Lo)));
}

bool TTembrixDocument::ClampRange(std::int32_t& n1, std::int32_t& n2) const {
  if (n1 < 0) n1 = 0;
  if (n1 > arWAVENOP) n1 = arWAVENOP;
  if (n2 < 0) n2 = 0;
  if (n2 > arWAVENOP) n2 = arWAVENOP;
  return n1 < n2;
}
