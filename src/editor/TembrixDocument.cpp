#include "editor/TembrixDocument.h"

#include "blockmove/BlockMove.h"
#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"
#include "wav/AvailableMemory.h"
#include "wav/WaveFile.h"

#include <algorithm>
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
  for (TDocumentField<pDoubleArray>* buffer : {&arTimeLine, &arLeftCH, &arRightCH}) {
    IPPDynamic::IppBuffer<double>{static_cast<pDoubleArray>(*buffer)};
    *buffer = nullptr;
  }
}

void TTembrixDocument::adopt(pDoubleArray time, pDoubleArray left, pDoubleArray right, std::int32_t frames,
                             std::uint32_t rate, std::uint16_t bits, std::uint16_t bytes) {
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
  constexpr std::uint64_t toolkitMarginBytes = std::uint64_t{64} << 20;
  const std::uint64_t buffers = frames == 0 ? 0 : 3 * WaveFile::BufferLength(frames) * sizeof(double);
  return buffers + SummaryBytes(static_cast<std::int64_t>(frames)) + toolkitMarginBytes;
}

bool TTembrixDocument::ReadFile(const TProgress& progress) {
  waitForReadings(true);  // the buffers are replaced
  arWAVENOP = 0;
  const std::string path = arReportPath.toStdString();
  TDateTime date = 0;
  const bool accepted = WaveFile::GetWaveInfo(path, date);
  RecDT = date;
  std::int32_t frames = 0;
  pDoubleArray time = nullptr, left = nullptr, right = nullptr;
  if (accepted) {
    // Asked before allocating: the allocator promises far more than the
    // machine or the process's limits can give, and filling such buffers gets
    // the process killed with every window in it.
    const std::uint64_t need = Tembrix::OpenMemoryNeed(WaveFile::FramesInData());
    const auto refuse = [need] {
      constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
      return ENotEnoughMemory("Недостаточно памяти для записи (" + std::to_string((need + MiB - 1) / MiB) +
                              " МБ). Закройте другие окна или освободите память.");
    };
    if (need > AvailableMemory()) {
      release();
      throw refuse();
    }
    // The summaries built after the reading take about a tenth of the time;
    // the bar waits for them at the end.
    const TProgress reading = progress ? TProgress([&progress](double f) { progress(0.9 * f); }) : TProgress{};
    try {
      frames = WaveFile::LoadWaveData(path, arReverse, time, left, right, reading);
    } catch (const WaveFile::EOutOfMemory&) {  // the allocator refused
      release();
      throw refuse();
    } catch (...) {
      release();
      throw;
    }
  }
  adopt(time, left, right, frames, WaveFile::SampleRate, WaveFile::BitsPerSample,
        static_cast<std::uint16_t>(WaveFile::SampleBytes()));
  return arWAVENOP > 0;
}

namespace {

std::int32_t roundSaturated(long double frame) {
  if (!(frame >= INT_MIN)) return INT_MIN;  // NaN lands here too
  if (frame > INT_MAX) return INT_MAX;
  return static_cast<std::int32_t>(Round(frame));
}

}  // namespace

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
