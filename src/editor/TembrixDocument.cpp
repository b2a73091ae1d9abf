#include "editor/TembrixDocument.h"

#include "blockmove/BlockMove.h"
#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"
#include "wav/AvailableMemory.h"
#include "wav/WaveFile.h"

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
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

std::string mib(std::uint64_t bytes) { return std::to_string((bytes + MiB - 1) / MiB); }

ENotEnoughMemory refusal(std::uint64_t need) {
  return ENotEnoughMemory("Недостаточно памяти и места на диске для записи (" + mib(need) +
                          " МБ). Закройте другие окна или освободите место на диске.");
}

// The system's reason for a failed write, as the user reads it.
std::string writeReason(int error) {
  switch (error) {
    case ENOSPC:
      return "на диске нет места";
    case EIO:
      return "ошибка ввода-вывода";
    case EROFS:
      return "файловая система доступна только для чтения";
    case EACCES:
      return "нет прав на запись";
    case EPERM:
      return "операция не разрешена";
    case EDQUOT:
      return "превышена дисковая квота";
    default:
      return std::strerror(error);
  }
}

// What keeps a cache folder from holding arrays, besides space.
constexpr int heldInMemory = -1;
std::string folderReason(int error) {
  switch (error) {
    case heldInMemory:
      return "она находится в оперативной памяти (tmpfs, ramfs или overlay поверх них), и запись осталась бы в памяти";
    case EACCES:
      return "нет прав на запись в неё";
    case EPERM:
      return "создавать в ней файлы не разрешено (например, папка помечена неизменяемой)";
    case EOPNOTSUPP:
    case EISDIR:  // what kernels without unnamed files answer
      return "её файловая система не поддерживает безымянные файлы (так бывает на exFAT, FAT и многих сетевых дисках)";
    case EMEDIUMTYPE:
      return "её файловая система копирует данные при перезаписи (copy-on-write), и для файлов записи это не отключить";
    default:
      return writeReason(error);
  }
}

ENotEnoughMemory folderRefusal(std::uint64_t need, const std::string& folder, int error) {
  return ENotEnoughMemory("Запись не помещается в память (" + mib(need) + " МБ), а папку «" + folder +
                          "» нельзя использовать для неё: " + folderReason(error) + ".");
}

ENotEnoughMemory spaceRefusal(std::uint64_t need, const std::string& folder, std::uint64_t asked, std::uint64_t free) {
  return ENotEnoughMemory("Запись не помещается в память (" + mib(need) + " МБ), а на диске с папкой «" + folder +
                          "» для неё нет места: нужно " + mib(asked) + " МБ, свободно " + std::to_string(free / MiB) +
                          " МБ. Закройте другие окна или освободите место на диске.");
}

ECacheDiskFailure openFailure(const std::string& folder, int error) {
  return ECacheDiskFailure("Запись не открыта: не удалось записать её в папку «" + folder + "» на диске: " +
                           writeReason(error) + ".");
}

ECacheDiskFailure cutFailure(const std::string& folder, int error) {
  return ECacheDiskFailure("Вырезание не выполнено: не удалось записать запись в папку «" + folder + "» на диске: " +
                           writeReason(error) + ". Запись повреждена, сохранить её нельзя; откройте файл заново.");
}

// h:mm:ss of `frames` at `rate`, the seconds cut off.
std::string clockTime(std::uint64_t frames, std::uint32_t rate) {
  const std::uint64_t s = frames / rate;
  char text[40];
  std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  return text;
}

// The free bytes of the file system that holds `folder`.
std::uint64_t freeBytes(const std::string& folder) {
  struct statvfs space {};
  return ::statvfs(folder.c_str(), &space) == 0 ? std::uint64_t{space.f_bavail} * space.f_frsize : 0;
}

// What write-behind lets go is cut on 2 MiB borders (in frames): the page
// cache holds a file in pieces of up to that size, and keeps a piece that a
// range covers only in part.
constexpr std::int64_t writeBehindPiece = (std::int64_t{2} << 20) / sizeof(double);

// Starts writing frames [from, to) of a disk-backed array to its file, and
// waits for the frames `lag` behind them (from `first` on), letting their
// pages go, so that dirty pages never pile up in memory, whatever the memory
// group: its writeback need not follow it. 0, or the errno of a failure.
int writeBehind(const double* array, std::int64_t first, std::int64_t from, std::int64_t to, std::int64_t lag) {
  constexpr auto bytes = static_cast<std::int64_t>(sizeof(double));
  constexpr std::int64_t piece = writeBehindPiece;
  if (const int error = IPPDynamic::IIPP_WriteBack(array, from * bytes, (to - from) * bytes, 0)) return error;
  const auto border = [](std::int64_t frame) { return frame < 0 ? 0 : frame - frame % piece; };
  const std::int64_t behind = std::max(first, border(from - lag)), end = border(to - lag);
  return behind < end ? IPPDynamic::IIPP_WriteBack(array, behind * bytes, (end - behind) * bytes, 1) : 0;
}

// Keeps the first failure of several threads.
void note(std::atomic<int>& failure, int error) {
  int none = 0;
  if (error != 0) failure.compare_exchange_strong(none, error);
}

}  // namespace

TTembrixDocument::TTembrixDocument() : availableMemory_(WaveFile::SystemAvailableMemory) {}

void TTembrixDocument::RemoveFrames(std::int32_t n1, std::int32_t n2, const TProgress& progress) {
  waitForReadings(false);
  if (n2 <= n1) {
    if (progress) progress(1);
    return;
  }
  const std::int32_t d = n2 - n1;
  const std::int32_t frames = arWAVENOP - d;
  // Each channel moves forward in place, a slice at a time from the front: a
  // slice lands only on frames already moved or cut, so none overwrites one
  // still to move. Slices end on block borders, so that every block but the
  // first and the last is summarised with the slice that fills it, from
  // wherever the slice's frames are at hand. In memory a slice moves within
  // the array and is summarised while it is in the cache. On disk it passes
  // through a buffer in two large calls, a read of the file and a write
  // (through the mapping the disk would be read and written a page at a
  // time), and is summarised from the buffer, so the tail is read once; the
  // pages read are let go at once, each slice written is written back, and
  // the slices some way behind are waited for and let go.
  constexpr std::int32_t memorySlice = 32 * Tembrix::TRecordingSummary::BlockFrames;  // 512 KiB
  constexpr std::int32_t diskSlice = 128 * Tembrix::TRecordingSummary::BlockFrames;  // 2 MiB
  const std::int32_t sliceFrames = onDisk_ ? diskSlice : memorySlice;
  const std::int64_t lag = 2 * std::int64_t{onDisk_ ? diskSlice : 2 * memorySlice};
  IPPDynamic::IppBuffer<double> buffers;  // on disk: a slice for each channel
  if (onDisk_) {
    buffers.reset(IPPDynamic::IIPP_MallocDouble(2 * diskSlice));
    if (!buffers) throw std::bad_alloc();
  }
  summary_.BeginCut(frames, n1);  // all that can throw, before a frame moves
  std::atomic<int> failure{0};
  constexpr auto bytes = static_cast<std::int64_t>(sizeof(double));
  const auto moveChannel = [&](int c, double* x, const TProgress* report) {
    double* const buffer = onDisk_ ? buffers.get() + std::ptrdiff_t{c} * diskSlice : nullptr;
    for (std::int32_t from = n1, to = 0; from < frames && failure == 0; from = to) {
      to = std::min(frames, (from / sliceFrames + 1) * sliceFrames);
      const std::int64_t count = std::int64_t{to - from} * bytes;
      if (!onDisk_) {
        BlockMove::Move(x + from + d, x + from, static_cast<std::intptr_t>(count));
        summary_.CutMoved(c, x + from, from, to);
      } else {
        // The frames read are clean (this cut has written only frames before
        // them) and go at once: a long cut would otherwise leave its tail in memory.
        note(failure, IPPDynamic::IIPP_ReadAt(x, (from + d) * bytes, buffer, count));
        if (failure == 0) note(failure, IPPDynamic::IIPP_WriteBack(x, (from + d) * bytes, count, 1));
        if (failure == 0) note(failure, IPPDynamic::IIPP_WriteAt(x, from * bytes, buffer, count));
        if (failure != 0) break;
        summary_.CutMoved(c, buffer, from, to);
        note(failure, writeBehind(x, n1, from, to, lag));
      }
      if (report && *report) (*report)(double(to - n1) / double(frames - n1 + 1));
    }
  };
  // The right channel on a second thread, started before a frame moves.
  std::thread right;
  try {
    right = std::thread(moveChannel, 1, static_cast<double*>(arRightCH), nullptr);
  } catch (...) {
    summary_.AbandonCut();
    throw;
  }
  try {
    moveChannel(0, arLeftCH, &progress);
  } catch (...) {  // `progress` broke its word: the right channel stops too
    note(failure, ECANCELED);
    right.join();
    summary_.AbandonCut();
    throw;
  }
  right.join();
  if (failure != 0) {
    summary_.AbandonCut();
    note(damage_, failure);
    throw cutFailure(cacheFolder_, failure);
  }
  // The summary reads the blocks at the two ends of the moved frames from the
  // arrays themselves: on disk without the kernel's read-ahead, which would
  // bring megabytes around them into memory, still being read when the rest
  // is let go below.
  const auto readAround = [&](int advice) {
    if (onDisk_)
      for (double* x : {arLeftCH, arRightCH}) ::madvise(x, std::size_t(arWAVENOP) * sizeof(double), advice);
  };
  readAround(MADV_RANDOM);
  summary_.EndCut(arLeftCH, arRightCH);
  readAround(MADV_NORMAL);
  arWAVENOP = frames;
  if (onDisk_) {
    // The rest of what moved, what the summary read last and the frames past
    // the new end (to the end of the array, where the reads' read-ahead
    // reaches: the allocator ends the range at the block's end), written and let go; then all of it on disk. A failure now
    // leaves the cut done but the recording damaged.
    const std::int64_t from = n1 - n1 % writeBehindPiece;
    for (const double* x : {arLeftCH, arRightCH}) {
      if (failure == 0) note(failure, IPPDynamic::IIPP_WriteBack(x, from * bytes, INT64_MAX / 2, 1));
      if (failure == 0) note(failure, IPPDynamic::IIPP_FlushBlock(x));
      note(failure, IPPDynamic::IIPP_BlockFault(x));
    }
    if (failure != 0) {
      note(damage_, failure);
      throw cutFailure(cacheFolder_, failure);
    }
  }
  if (progress) progress(1);
}

int TTembrixDocument::Damage() const {
  if (const int error = damage_) return error;
  if (onDisk_)
    for (const double* array : {arLeftCH, arRightCH})
      if (const int error = IPPDynamic::IIPP_BlockFault(array)) return error;
  return 0;
}

int TTembrixDocument::flushArrays() {
  if (onDisk_)
    for (const double* array : {arLeftCH, arRightCH}) note(damage_, IPPDynamic::IIPP_FlushBlock(array));
  return Damage();
}

void TTembrixDocument::RefuseSaveIfDamaged() const {
  if (const int error = Damage())
    throw ECacheDiskFailure("Запись не сохранена: диск с папкой «" + cacheFolder_ + "», где хранились её отсчёты, отказал (" +
                            writeReason(error) + "), и часть отсчётов могла быть потеряна. Ничего не записано. "
                            "Откройте файл заново.");
}

void TTembrixDocument::SaveTo(const std::string& path, const TProgress& progress) {
  flushArrays();  // catches the kernel's own failed write-backs too
  RefuseSaveIfDamaged();
  // Asked once more when every sample has been read, before the new file gets
  // its name: a sample read meanwhile may have come from a failing disk.
  const TProgress checked = [&](double done) {
    if (done >= 1 && flushArrays() != 0) RefuseSaveIfDamaged();
    if (progress) progress(done);
  };
  // The writer takes the rate from the time line's first entry.
  double period = arTimeLine->Loaded() ? arTimeLine[0] : 0;
  pDoubleArray time = arTimeLine->Loaded() ? &period : nullptr, left = arLeftCH, right = arRightCH;
  WaveFile::SaveDataToWavFile(path, false, time, left, right, arWAVENOP, checked);
}

void TTembrixDocument::release() {
  // The left channel first, then the right one.
  arWAVENOP = 0;
  arTimeLine = WaveFile::TTimeLine();
  onDisk_ = false;
  damage_ = 0;
  summary_ = {};
  for (TDocumentField<pDoubleArray>* buffer : {&arLeftCH, &arRightCH}) {
    IPPDynamic::IppBuffer<double>{static_cast<pDoubleArray>(*buffer)};
    *buffer = nullptr;
  }
}

void TTembrixDocument::adopt(pDoubleArray left, pDoubleArray right, std::int32_t frames,
                             std::uint32_t rate, std::uint16_t bits, std::uint16_t bytes,
                             Tembrix::TRecordingSummary* summary) {
  release();
  arLeftCH = left;
  arRightCH = right;
  arWAVENOP = frames;
  if (frames > 0) {
    arSampRate = rate;
    arTimeLine = WaveFile::TTimeLine(rate);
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
  return 2 * frames * sizeof(double) + MemoryBesideArrays(frames);
}

std::uint64_t Tembrix::MemoryBesideArrays(std::uint64_t frames) {
  constexpr std::uint64_t toolkitMarginBytes = std::uint64_t{64} << 20;
  return SummaryBytes(static_cast<std::int64_t>(frames)) + toolkitMarginBytes;
}

std::string Tembrix::CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = cache && *cache == '/' ? cache : home && *home ? std::filesystem::path(home) / ".cache" : "";
  return base.empty() ? "" : (base / "tembrix").string();
}

namespace {

// The layer that takes the writes of the overlay mounted with device `device`,
// from the mount table; "" when it has none or cannot be found.
std::string overlayUpper(dev_t device) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string mountId, parentId, numbers;
    fields >> mountId >> parentId >> numbers;
    const std::size_t at = line.find(",upperdir=");
    if (numbers != id || line.find(" - overlay ") == std::string::npos || at == std::string::npos) continue;
    // The table writes a space, tab, newline or backslash in a path as \ooo.
    std::string upper;
    for (std::size_t i = at + 10; i < line.size() && line[i] != ',' && line[i] != ' '; ++i)
      if (line[i] == '\\' && i + 3 < line.size()) {
        upper += static_cast<char>(std::stoi(line.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        upper += line[i];
      }
    return upper;
  }
  return "";
}

}  // namespace

bool Tembrix::HeldInMemory(const std::string& folder) {
  std::string path = folder;
  for (int layers = 0; layers < 8; ++layers) {  // an overlay's upper layer may be an overlay too
    struct statfs kind {};
    struct stat node {};
    if (::statfs(path.c_str(), &kind) != 0 || ::stat(path.c_str(), &node) != 0) return true;
    if (kind.f_type == TMPFS_MAGIC || kind.f_type == RAMFS_MAGIC) return true;
    if (kind.f_type != OVERLAYFS_SUPER_MAGIC) return false;
    path = overlayUpper(node.st_dev);
    if (path.empty()) return true;
  }
  return true;
}

std::string Tembrix::DiskFolder() {
  const std::string folder = CacheFolder();
  std::error_code error;
  if (folder.empty()) return {};
  std::filesystem::create_directories(folder, error);
  return error || HeldInMemory(folder) ? "" : folder;
}

std::string TTembrixDocument::arraysFolder(std::uint64_t F) const {
  // Asked before allocating: the allocator promises far more than the machine
  // or the process's limits can give, and filling such buffers gets the
  // process killed with every window in it. In memory the arrays have the
  // reader's length L; on disk exactly the frames, whose room is reserved.
  const std::uint64_t need = Tembrix::OpenMemoryNeed(F), available = AvailableMemory();
  const std::uint64_t L = WaveFile::BufferLength(F), room = WaveFile::SystemAddressSpaceRoom();
  if (need <= available && L <= std::uint64_t(INT_MAX) && 2 * L * sizeof(double) <= room) return {};
  const std::uint64_t asked = 2 * F * sizeof(double);
  const std::string folder = Tembrix::CacheFolder();
  if (Tembrix::MemoryBesideArrays(F) > available || asked > room || folder.empty()) throw refusal(need);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw folderRefusal(need, folder, error.value());
  if (Tembrix::HeldInMemory(folder)) throw folderRefusal(need, folder, heldInMemory);
  if (const std::uint64_t free = freeBytes(folder); free < asked) throw spaceRefusal(need, folder, asked, free);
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
    if (accepted) WaveFile::ReadWaveData(info, false, nullptr, nullptr);
    nothingLoadedReason_ = info.NothingLoadedReason();
    return false;
  }
  if (F > std::uint64_t(INT32_MAX))
    throw ERecordingTooLong("Запись слишком длинная: " + clockTime(F, info.SampleRate) + " при " +
                            std::to_string(info.SampleRate) + " Гц (" + std::to_string(F) +
                            " отсчётов). Открываются записи не длиннее 2147483647 отсчётов — " +
                            clockTime(INT32_MAX, info.SampleRate) + " при этой частоте.");
  const std::string folder = arraysFolder(F);
  const bool onDisk = !folder.empty();
  const std::uint64_t L = onDisk ? F : WaveFile::BufferLength(F);
  std::array<IPPDynamic::IppBuffer<double>, 2> fresh;
  for (IPPDynamic::IppBuffer<double>& array : fresh) {
    array.reset(onDisk ? IPPDynamic::IIPP_MallocDoubleInFolder(static_cast<int>(L), folder.c_str())
                       : IPPDynamic::IIPP_MallocDouble(static_cast<int>(L)));
    if (array) continue;
    const int error = errno;
    if (!onDisk) throw refusal(Tembrix::OpenMemoryNeed(F));  // the allocator refused
    if (error == ENOSPC)  // the disk filled meanwhile
      throw spaceRefusal(Tembrix::OpenMemoryNeed(F), folder, 2 * F * sizeof(double), freeBytes(folder));
    throw folderRefusal(Tembrix::OpenMemoryNeed(F), folder, error);
  }
  double* const left = fresh[0].get();
  double* const right = fresh[1].get();
  Tembrix::TRecordingSummary summary;
  summary.Begin(static_cast<std::int32_t>(F));
  std::int32_t frames = 0;
  std::atomic<int> failure{0};
  struct TStop {};  // a write failed: the reading stops
  // In memory the reader converts straight into the arrays. On disk each
  // thread converts into a small buffer of its own, and each stretch goes to
  // the arrays' files in one write a channel: filling the mapping page by page
  // would fault on every page and run at a fraction of the disk's speed. The
  // mapping is first read once the files are written.
  const auto converted = [&](const WaveFile::TStretch& s) {
    const auto from = static_cast<std::int32_t>(s.From), to = static_cast<std::int32_t>(s.To);
    summary.Converted(from, to, s.Left, s.Right, s.Left16, s.Right16);
    if (onDisk) {
      constexpr auto bytes = static_cast<std::int64_t>(sizeof(double));
      const std::int64_t count = std::int64_t{to - from};
      for (const auto& [array, values] : {std::pair{left, s.Left}, std::pair{right, s.Right}}) {
        if (failure == 0) note(failure, IPPDynamic::IIPP_WriteAt(array, from * bytes, values, count * bytes));
        if (failure == 0) note(failure, writeBehind(array, 0, from, to, 8 * count));
      }
    }
    if (failure != 0) throw TStop{};
  };
  try {
    frames = WaveFile::ReadWaveData(info, arReverse, onDisk ? nullptr : left, onDisk ? nullptr : right, progress,
                                    converted);
  } catch (...) {
    if (failure != 0) throw openFailure(folder, failure);
    if (!onDisk)  // the allocator keeps freed memory for the next request of its size
      for (IPPDynamic::IppBuffer<double>& array : fresh) WaveFile::ReleasePages(array.get(), L);
    throw;
  }
  if (static_cast<std::uint64_t>(frames) == F)
    summary.End(left, right);
  else  // the file shrank since it was opened
    summary.Build(left, right, frames);
  if (onDisk) {
    // The rest written and let go, and everything on disk before the
    // recording counts as open.
    for (const double* array : {left, right}) {
      if (failure == 0) note(failure, IPPDynamic::IIPP_WriteBack(array, 0, std::int64_t(F * sizeof(double)), 1));
      if (failure == 0) note(failure, IPPDynamic::IIPP_FlushBlock(array));
      note(failure, IPPDynamic::IIPP_BlockFault(array));
    }
    if (failure != 0) throw openFailure(folder, failure);
  }
  if (frames == 0) {
    nothingLoadedReason_ = info.NothingLoadedReason();
    return false;
  }
  adopt(fresh[0].release(), fresh[1].release(), frames, info.SampleRate, info.BitsPerSample,
        static_cast<std::uint16_t>(info.SampleBytes()), &summary);
  onDisk_ = onDisk;
  cacheFolder_ = folder;
  return true;
}

namespace {

std::int32_t roundSaturated(long double frame) {
  if (!(frame >= INT_MIN)) return INT_MIN;  // NaN lands here too
  if (frame > INT_MAX) return INT_MAX;
  return static_cast<std::int32_t>(Round(frame));
}

}  // namespace

double TTembrixDocument::TimeOf(std::int32_t i) const { return arTimeLine[i]; }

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

std::string TTembrixDocument::DamageReport() const {
  const int error = Damage();
  return error == 0 ? std::string() : cutFailure(cacheFolder_, error).what();
}
