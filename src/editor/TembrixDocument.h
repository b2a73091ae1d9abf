// One recording in memory: the editor's document, without any widget.
//
// The document is the one owner of the recording: the two channels' buffers
// from the signal-processing library's allocator, the frame count, the format,
// the time line worked out from the rate, and the summaries the views draw from. Anyone may read its fields; only its own
// operations write them (loading a file, cutting frames out), and each of them
// leaves the summaries true to the samples. It gives the buffers back when it
// goes, first the left and then the right channel, and only then its use of
// the library, so the allocator is still there for them.
//
// The document guards its samples against the playbacks that read them
// (TReading): whatever moves or frees samples waits for the readings first.
// The cut waits until they have finished, a new load and the destruction
// tell them to stop first, which they do within one slice.
#pragma once

#include "common/SharedTypes.h"
#include "editor/TembrixSummary.h"
#include "samples/CacheFolder.h"
#include "samples/SampleArrays.h"
#include "samples/SampleMessages.h"
#include "wav/WaveFile.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TTembrixDocument;

// A field of the document that everyone reads as a plain value and only the
// document writes.
template <class T>
class TDocumentField {
 public:
  operator T() const { return value_; }  // NOLINT: reads as the value itself
  // The entries and members of a value that has them (the time line).
  template <class I>
  auto operator[](I i) const -> decltype(std::declval<const T&>()[i]) {
    return value_[i];
  }
  const T* operator->() const { return &value_; }

 private:
  friend class TTembrixDocument;
  TDocumentField& operator=(T value) {
    value_ = value;
    return *this;
  }
  T value_{};
};

namespace Tembrix {
// What the process can still be given, in bytes.
using TMemoryProbe = std::function<std::uint64_t()>;

// The memory an open of `frames` frames takes at its peak: the two channels'
// values that the reader fills (16 bytes a frame) (the arrays' room beyond them is never
// touched), the summaries of the frames, and a margin for the windows, charts
// and drawing that show it. The file itself is not held: its samples pass
// through a small window on their way in.
std::uint64_t OpenMemoryNeed(std::uint64_t frames);
// The part of it beside the arrays: what an open whose arrays live on disk needs.
std::uint64_t MemoryBesideArrays(std::uint64_t frames);
}  // namespace Tembrix

class TTembrixDocument {
 public:
  TTembrixDocument();
  TTembrixDocument(const TTembrixDocument&) = delete;
  TTembrixDocument& operator=(const TTembrixDocument&) = delete;
  ~TTembrixDocument();

  // What to open: set before ReadFile.
  QString arReportPath;  // full path of the WAV file
  bool arReverse = false;  // false: the file's first sample of a frame goes left

  // The recording, as the last load and the cuts since left it.
  TDocumentField<TDateTime> RecDT;  // the "vctr" start when RecDTIsStart(), else the file's modification time
  TDocumentField<std::int32_t> arWAVENOP;  // frames in the document
  TDocumentField<WaveFile::TTimeLine> arTimeLine;  // (i + 1) / rate seconds; never changes after the load
  TDocumentField<pDoubleArray> arLeftCH;
  TDocumentField<pDoubleArray> arRightCH;
  TDocumentField<std::uint32_t> arSampRate;
  TDocumentField<std::uint16_t> arBitsPerSample;
  // Each sample's bytes in the file: 1 holds 0…255, more −32768…32767; 0 before a load.
  std::uint16_t SampleBytes() const { return sampleBytes_; }
  // Whether the arrays live in a file on disk rather than in memory.
  bool OnDisk() const { return arrays_.OnDisk(); }

  // The memory the document asks before it takes much: the system's figure
  // (wav/AvailableMemory.h) unless its owner gives another probe.
  void SetMemoryProbe(Tembrix::TMemoryProbe probe) { availableMemory_ = std::move(probe); }
  std::uint64_t AvailableMemory() const { return availableMemory_(); }

  // Takes one use of the signal-processing library, given back by the
  // destructor after the buffers. False when the library cannot be loaded.
  bool AcquireLibrary();

  // Reads arReportPath into the buffers, sets arWAVENOP and, when a frame was
  // read, the format, and summarises the frames as they are converted. The
  // previous recording goes first. A file the reader rejects leaves arWAVENOP
  // at 0 and the format as it was. A recording longer than 2³¹ − 1 frames is
  // refused with ERecordingTooLong. One whose OpenMemoryNeed exceeds the
  // memory available gets its arrays of exactly its frames in unnamed files in
  // CacheFolder(), whose room is reserved before any sample is written and
  // whose every write is checked (ECacheDiskFailure); one that fits neither is
  // refused with ENotEnoughMemory before anything is allocated. That, reader
  // errors and what `progress` throws pass on with arWAVENOP at 0 and nothing
  // new kept. True when the document holds at least one frame. May run on a
  // worker thread while nothing else uses the document.
  bool ReadFile(const TProgress& progress = {});
  // Why the last ReadFile that returned false loaded nothing from a file it could
  // read (WaveFile::TWaveInfo::NothingLoadedReason); empty after any other.
  const std::string& NothingLoadedReason() const { return nothingLoadedReason_; }
  // What the user should know of the last ReadFile that returned true: that
  // the file shrank while it was read, and how much of it came in; else empty.
  const std::string& LoadNotice() const { return loadNotice_; }

  // The time of frame i: arTimeLine[i].
  double TimeOf(std::int32_t i) const;

  // The frame index of time t (seconds): arSampRate × t in extended precision,
  // rounded ties to even, saturated to the 32-bit range. Every time → frame
  // conversion of the editor and of playback goes through here.
  std::int32_t timeToFrame(double t) const;
  // The frames between times Lo and Hi: arSampRate × (Hi − Lo), the
  // subtraction in extended precision too, rounded and saturated as above.
  std::int32_t spanToFrames(double Lo, double Hi) const;
  // Clamps both bounds to 0 … arWAVENOP, the lower one first; false when the range is empty.
  bool ClampRange(std::int32_t& n1, std::int32_t& n2) const;

  // Removes the frames n1 … n2 − 1 (0 ≤ n1 ≤ n2 ≤ arWAVENOP) from both
  // channels, once the readings of the samples have finished: frame n2
  // becomes frame n1. The time line stays as it is. The count and the summary
  // change together once the samples are in place: an error before that
  // leaves the document as it was, except where a disk-backed recording's
  // disk fails under the move (ECacheDiskFailure): that recording stays
  // damaged. A disk-backed recording's frames pass through a buffer of 4 MiB
  // taken first (std::bad_alloc when memory cannot give it). `progress` hears
  // of each slice moved and must not throw. May run on a worker thread as ReadFile.
  void RemoveFrames(std::int32_t n1, std::int32_t n2, const TProgress& progress = {});

  // Writes frames n1 … n2 − 1 (0 ≤ n1 ≤ n2 ≤ arWAVENOP; all of them when
  // not given) to a new file `path` (see WaveFile::SaveDataToWavFile); writer
  // errors, and what `progress` throws, pass on. A damaged recording is
  // refused with ECacheDiskFailure, asked before the file is created and again
  // once its last sample is read, before the file gets its name; nothing is
  // written then. May run on a worker thread while nothing changes the document.
  void SaveTo(const std::string& path, const TProgress& progress = {}, std::int32_t n1 = 0,
              std::optional<std::int32_t> n2 = {});

  // --- The cuts since the load, their undo and redo ---
  // Whether RecDT is the recording's start, read from its "vctr" chunk.
  bool RecDTIsStart() const { return recDTIsStart_; }
  // The index that frame `frame` of the recording now had in the recording as
  // loaded: each cut still done moves the frames after it back by its length.
  std::int64_t LoadedFrameOf(std::int64_t frame) const;
  // A value that changes with every cut, undo and redo and is the same
  // whenever the recording is back in the same state (0 as loaded).
  std::uint64_t EditState() const { return cuts_.empty() ? 0 : cuts_.back().Id; }

  // What the frame showed before and after a cut, so that an undo or a redo
  // shows it again: the range drawn, the view's width, the scroll bar and the
  // selection.
  struct TViewMemo {
    std::int32_t N1 = 0, N2 = 0, Dn = 0;
    bool Zoomed = false;
    int ScrollMaximum = 100, ScrollPageStep = 1, ScrollPosition = 0;
    bool Selecting = false;
    double Lo = 0, Hi = 0;
  };
  // Each cut keeps the frames it removes, beside the summary of before it, in
  // memory when the memory left holds them (the open's rule), else in the
  // cache folder; where neither can, the cut is done all the same, no cut
  // before it can be undone any more, and UndoNotice() says why.
  bool CanUndo() const { return done_ > 0; }
  bool CanRedo() const { return done_ < steps_.size(); }
  // "" when the last cut can be undone (or none was made since the load).
  const std::string& UndoNotice() const { return undoNotice_; }
  // Notes the views around the last cut, which CanUndo.
  void NoteCutViews(const TViewMemo& before, const TViewMemo& after);
  // Puts the frames of the last cut back in their place and the summary as it
  // was, once the readings have finished, and returns the view before that
  // cut. Kept frames the disk lost are refused (ECacheDiskFailure) before
  // anything changes; a disk failure while they go back damages the
  // recording. As RemoveFrames otherwise. Needs CanUndo().
  TViewMemo UndoCut(const TProgress& progress = {});
  // Cuts the last cut undone again and returns the view after it. As
  // RemoveFrames. Needs CanRedo().
  TViewMemo RedoCut(const TProgress& progress = {});

  // 0 while the recording holds what was read and cut; else the errno of the
  // disk failure that damaged it (a write, a flush, or a page of the arrays
  // the disk lost), for good.
  int Damage() const { return arrays_.Damage(); }
  // Throws the save's ECacheDiskFailure when the recording is damaged.
  void RefuseSaveIfDamaged() const;

  // The summary of the channels the views draw from (TembrixSummary.h). It
  // covers all arWAVENOP frames at any time.
  const Tembrix::TRecordingSummary& Summary() const { return summary_; }

  // One reading of the channels, from any thread, while the document lives.
  // Begun on the document's thread; ends when it is destroyed or End() is
  // called. Check Stopped() before each slice that is read.
  class TReading {
   public:
    explicit TReading(TTembrixDocument& Doc);
    ~TReading() { End(); }
    TReading(const TReading&) = delete;
    TReading& operator=(const TReading&) = delete;
    // The document wants its samples back (or the reading has ended).
    bool Stopped() const;
    void End();

   private:
    struct TReads;
    friend class TTembrixDocument;
    std::shared_ptr<TReads> reads_;
    std::uint64_t stopsBefore_ = 0;
  };

  // "" while Damage() is 0; else what the user is told of damage no cut met.
  std::string DamageReport() const;

 private:
  friend struct TTembrixDocumentTestAccess;  // tests fill documents with made-up frames

  // The document's recording becomes `frames` frames of these arrays (taken
  // over), at `rate` with samples of `bits` in `bytes` bytes each; the
  // previous arrays are given back and the frames summarised, unless their
  // summary comes along.
  void adopt(Tembrix::TChannelArrays arrays, std::int32_t frames, std::uint32_t rate, std::uint16_t bits,
             std::uint16_t bytes, Tembrix::TRecordingSummary* summary = nullptr);
  // Gives the two buffers back and empties the document.
  void release();
  // Moves frames n1 … n2 − 1 out and summarises what is left: the cut,
  // without its record and without settling the arrays. `ready` runs once all
  // that can fail before a frame moves has been taken.
  void moveOut(std::int32_t n1, std::int32_t n2, const TProgress& progress, const std::function<void()>& ready = {});
  // Puts on disk what the cut at n1 wrote: the head's frames when it moved
  // the head, else those from n1 on.
  void settleCut(std::int32_t n1, bool head);

  // One cut done: where, how many frames, and the EditState it made.
  struct TCut {
    std::int32_t N1 = 0, Frames = 0;
    std::uint64_t Id = 0;
  };
  // A cut that can be undone: its frames and the summary of before it.
  struct TStep {
    TCut Cut;
    Tembrix::TChannelArrays Kept;
    Tembrix::TRecordingSummary::TReplaced Summary;
    TViewMemo Before, After;
  };
  // Keeps frames n1 … n2 − 1 and the summary for an undo; nothing, with the
  // reason in undoNotice_, where they cannot be kept.
  std::optional<TStep> keep(std::int32_t n1, std::int32_t n2);
  // Waits until no reading is active; tells them to stop first when `stop`.
  void waitForReadings(bool stop);

  Tembrix::TMemoryProbe availableMemory_;
  std::uint16_t sampleBytes_ = 0;
  Tembrix::TChannelArrays arrays_;
  std::string nothingLoadedReason_;
  std::string loadNotice_;
  bool holdsLibrary_ = false;
  Tembrix::TRecordingSummary summary_;
  std::shared_ptr<TReading::TReads> reads_;
  bool recDTIsStart_ = false;
  std::vector<TCut> cuts_;    // done since the load, in order
  std::vector<TStep> steps_;  // the last done_ of cuts_ that can be undone, then those undone
  std::size_t done_ = 0;
  std::uint64_t lastCutId_ = 0;
  std::string undoNotice_;
};
