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

namespace {

// Whether the cut of frames n1 … n2 − 1 of `count` moves the frames before it
// forward rather than those after it back: the fewer move.
bool movesHead(std::int32_t n1, std::int32_t n2, std::int32_t count) { return n1 < count - n2; }

}  // namespace

void TTembrixDocument::moveOut(std::int32_t n1, std::int32_t n2, const TProgress& progress,
                               const std::function<void()>& ready) {
  const std::int32_t frames = arWAVENOP - (n2 - n1);
  const bool head = movesHead(n1, n2, arWAVENOP);
  // The head opens a gap of the cut's length in front of itself, which the
  // arrays then give up.
  std::optional<Tembrix::TSliceMover> mover;
  if (head)
    mover.emplace(arrays_, Tembrix::TSliceMover::TOpening{}, 0, n2 - n1, n1);
  else
    mover.emplace(arrays_, n1, n2, arWAVENOP);
  summary_.BeginCut(n1, n2);  // all that can throw, before a frame moves
  try {
    if (ready) ready();
    mover->Run(progress);
  } catch (...) {
    summary_.AbandonCut();
    throw;
  }
  if (head) arrays_.DropFront(n2 - n1);
  arLeftCH = arrays_.Left();
  arRightCH = arrays_.Right();
  // The summary reads the seam's few blocks from the arrays themselves,
  // without the read-ahead that would bring megabytes around them into memory.
  arrays_.WithoutReadAhead(frames, [&] { summary_.EndCut(arLeftCH, arRightCH); });
  arWAVENOP = frames;
}

void TTembrixDocument::settleCut(std::int32_t n1, bool head) {
  // A failure now leaves the cut done but the recording damaged.
  if (head)
    arrays_.SettleCut(0, n1);
  else
    arrays_.SettleCut(n1);
}

std::optional<TTembrixDocument::TStep> TTembrixDocument::keep(std::int32_t n1, std::int32_t n2) {
  undoNotice_.clear();
  try {
    TStep step;
    step.Kept = Tembrix::TChannelArrays::CopyOf(arrays_, n1, n2 - n1, AvailableMemory(), summary_.ReplacedBytes(n1, n2));
    step.Summary = summary_.Replaced(n1, n2);
    return step;
  } catch (const ECacheDiskFailure& e) {
    undoNotice_ = e.what();
  } catch (const ENotEnoughMemory&) {
    undoNotice_ = SampleMessages::NoUndoForLackOfRoom();
  } catch (const std::bad_alloc&) {
    undoNotice_ = SampleMessages::NoUndoForLackOfRoom();
  }
  return std::nullopt;
}

void TTembrixDocument::RemoveFrames(std::int32_t n1, std::int32_t n2, const TProgress& progress) {
  waitForReadings(false);
  if (n2 > n1) {
    steps_.resize(done_);  // the cuts undone can no longer be redone: their frames go
    const bool head = movesHead(n1, n2, arWAVENOP);
    std::optional<TStep> step;
    moveOut(n1, n2, progress, [&] { step = keep(n1, n2); });
    cuts_.push_back({n1, n2 - n1, ++lastCutId_});
    if (step) {
      step->Cut = cuts_.back();
      steps_.push_back(std::move(*step));
      ++done_;
    } else {  // the recording before this cut cannot be reached again
      steps_.clear();
      done_ = 0;
    }
    settleCut(n1, head);
  }
  if (progress) progress(1);
}

void TTembrixDocument::NoteCutViews(const TViewMemo& before, const TViewMemo& after) {
  steps_[done_ - 1].Before = before;
  steps_[done_ - 1].After = after;
}

TTembrixDocument::TViewMemo TTembrixDocument::UndoCut(const TProgress& progress) {
  waitForReadings(false);
  TStep& step = steps_[done_ - 1];
  const std::int32_t n1 = step.Cut.N1, count = step.Cut.Frames;
  if (const int lost = step.Kept.Flush()) throw SampleMessages::KeptFramesLost(step.Kept.Folder(), lost);
  summary_.Reserve(step.Summary);
  // The side the cut moved moves back: the head from `count` frames further
  // on, the tail opening the gap at n1.
  const bool head = movesHead(n1, n1 + count, arWAVENOP + count);
  std::optional<Tembrix::TSliceMover> mover;
  if (head)
    mover.emplace(arrays_, 0, count, count + n1);  // frames counted as TakeFront leaves them
  else
    mover.emplace(arrays_, Tembrix::TSliceMover::TOpening{}, n1, count, arWAVENOP);
  if (head) arrays_.TakeFront(count);
  arLeftCH = arrays_.Left();
  arRightCH = arrays_.Right();
  mover->Run(progress);
  if (const int error = step.Kept.CopyInto(arrays_, n1, count))
    throw SampleMessages::Damaged(arrays_.OnDisk() ? arrays_.Folder() : step.Kept.Folder(), arrays_.NoteDamage(error));
  summary_.Restore(step.Summary);
  arWAVENOP = arWAVENOP + count;
  cuts_.pop_back();
  --done_;
  undoNotice_.clear();
  if (progress) progress(1);
  return step.Before;
}

TTembrixDocument::TViewMemo TTembrixDocument::RedoCut(const TProgress& progress) {
  waitForReadings(false);
  const TStep& step = steps_[done_];
  const std::int32_t n1 = step.Cut.N1, n2 = n1 + step.Cut.Frames;
  const bool head = movesHead(n1, n2, arWAVENOP);
  moveOut(n1, n2, progress);
  cuts_.push_back(step.Cut);
  ++done_;
  settleCut(n1, head);
  if (progress) progress(1);
  return step.After;
}

std::int64_t TTembrixDocument::LoadedFrameOf(std::int64_t frame) const {
  for (auto cut = cuts_.rbegin(); cut != cuts_.rend(); ++cut)
    if (frame >= cut->N1) frame += cut->Frames;
  return frame;
}

void TTembrixDocument::RefuseSaveIfDamaged() const {
  if (const int error = Damage()) throw SampleMessages::SaveRefusal(arrays_.Folder(), error);
}

void TTembrixDocument::SaveTo(const std::string& path, const TProgress& progress, std::int32_t n1,
                              std::optional<std::int32_t> n2) {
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
  pDoubleArray time = arTimeLine->Loaded() ? &period : nullptr;
  pDoubleArray left = arLeftCH ? arLeftCH + n1 : nullptr, right = arRightCH ? arRightCH + n1 : nullptr;
  WaveFile::SaveDataToWavFile(path, false, time, left, right, n2.value_or(arWAVENOP) - n1, checked);
}

void TTembrixDocument::release() {
  steps_.clear();
  done_ = 0;
  cuts_.clear();
  undoNotice_.clear();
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
  recDTIsStart_ = info.DateFromChunk;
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
