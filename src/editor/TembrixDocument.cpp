#include "editor/TembrixDocument.h"

#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"
#include "samples/SliceMover.h"
#include "wav/AvailableMemory.h"
#include "wav/WaveFile.h"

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

// The mover's slices end on the summary's block borders, so that each block
// but the two at the ends is seen whole as it is moved.
static_assert(Tembrix::TSliceMover::SliceAlign == Tembrix::TRecordingSummary::BlockFrames);

void TTembrixDocument::RemoveFrames(std::int32_t n1, std::int32_t n2, const TProgress& progress) {
  waitForReadings(false);
  if (n2 > n1) {
    const std::int32_t frames = arWAVENOP - (n2 - n1);
    Tembrix::TSliceMover mover(arrays_, n1, n2, arWAVENOP);
    summary_.BeginCut(frames, n1);  // all that can throw, before a frame moves
    try {
      mover.Run([this](int c, const double* samples, std::int32_t from, std::int32_t to) {
        summary_.CutMoved(c, samples, from, to);
      }, progress);
    } catch (...) {
      summary_.AbandonCut();
      throw;
    }
    // The summary reads the blocks at the two ends of the moved frames from
    // the arrays themselves, without the read-ahead that would bring
    // megabytes around them into memory.
    arrays_.WithoutReadAhead(arWAVENOP, [&] { summary_.EndCut(arLeftCH, arRightCH); });
    arWAVENOP = frames;
    arrays_.SettleCut(n1);  // a failure now leaves the cut done but the recording damaged
  }
  if (progress) progress(1);
}

void TTembrixDocument::RefuseSaveIfDamaged() const {
  if (const int error = Damage()) throw SampleMessages::SaveRefusal(arrays_.Folder(), error);
}

void TTembrixDocument::SaveTo(const std::string& path, const TProgress& progress) {
  arrays_.Flush();  // catches the kernel's own failed write-backs too
  RefuseSaveIfDamaged();
  // Asked once more when every sample has been read, before the new file gets
  // its name: a sample read meanwhile may have come from a failing disk.
  const TProgress checked = [&](double done) {
    if (done >= 1 && arrays_.Flush() != 0) RefuseSaveIfDamaged();
    if (progress) progress(done);
  };
  // The writer takes the rate from the time line's first entry.
  double period = arTimeLine->Loaded() ? arTimeLine[0] : 0;
  pDoubleArray time = arTimeLine->Loaded() ? &period : nullptr, left = arLeftCH, right = arRightCH;
  WaveFile::SaveDataToWavFile(path, false, time, left, right, arWAVENOP, checked);
}

void TTembrixDocument::release() {
  arWAVENOP = 0;
  arTimeLine = WaveFile::TTimeLine();
  summary_ = {};
  arLeftCH = nullptr;
  arRightCH = nullptr;
  arrays_.Release();  // the left channel first, then the right one
}

void TTembrixDocument::adopt(Tembrix::TChannelArrays arrays, std::int32_t frames, std::uint32_t rate,
                             std::uint16_t bits, std::uint16_t bytes, Tembrix::TRecordingSummary* summary) {
  release();
  arrays_ = std::move(arrays);
  arLeftCH = arrays_.Left();
  arRightCH = arrays_.Right();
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

bool TTembrixDocument::ReadFile(const TProgress& progress) {
  waitForReadings(true);  // the buffers are replaced
  release();
  nothingLoadedReason_.clear();
  loadNotice_.clear();
  TDateTime date = 0;
  WaveFile::TWaveInfo info;  // holds the file open until the load ends, however it ends
  const bool accepted = WaveFile::GetWaveInfo(arReportPath.toStdString(), date, info);
  RecDT = date;
  const std::uint64_t F = accepted ? info.FramesInData() : 0;
  if (F == 0) {  // the reader notes why nothing loads, or raises "Division by zero"
    if (accepted) WaveFile::ReadWaveData(info, false, nullptr, nullptr);
    nothingLoadedReason_ = info.NothingLoadedReason();
    return false;
  }
  if (F > std::uint64_t(INT32_MAX)) throw SampleMessages::TooLong(F, info.SampleRate);
  Tembrix::TChannelArrays arrays =
      Tembrix::TChannelArrays::For(F, AvailableMemory(), Tembrix::MemoryBesideArrays(F));
  Tembrix::TRecordingSummary summary;
  summary.Begin(static_cast<std::int32_t>(F));
  const auto converted = [&](const WaveFile::TStretch& s) {
    const auto from = static_cast<std::int32_t>(s.From), to = static_cast<std::int32_t>(s.To);
    summary.Converted(from, to, s.Left, s.Right, s.Left16, s.Right16);
    if (arrays.OnDisk()) arrays.Write(from, to, s.Left, s.Right);
  };
  std::int32_t frames = 0;
  try {
    frames = WaveFile::ReadWaveData(info, arReverse, arrays.LoadTarget(0), arrays.LoadTarget(1), progress, converted);
  } catch (...) {
    arrays.AbandonLoad(static_cast<std::int64_t>(F));
    throw;
  }
  if (static_cast<std::uint64_t>(frames) == F)
    summary.End(arrays.Left(), arrays.Right());
  else  // the file shrank since it was opened
    summary.Build(arrays.Left(), arrays.Right(), frames);
  arrays.SettleLoad();
  if (frames == 0) {
    nothingLoadedReason_ = info.NothingLoadedReason();
    return false;
  }
  if (static_cast<std::uint64_t>(frames) < F)
    loadNotice_ = SampleMessages::ShortFileNotice(static_cast<std::uint64_t>(frames), F, info.SampleRate);
  adopt(std::move(arrays), frames, info.SampleRate, info.BitsPerSample,
        static_cast<std::uint16_t>(info.SampleBytes()), &summary);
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
  return error == 0 ? std::string() : SampleMessages::DamagedWhileShown(arrays_.Folder(), error);
}
