#include "playback/WaveOut.h"

#include "playback/SoundServer.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace WaveOut {

namespace {

thread_local std::string lastErrorText;

MMRESULT fail(MMRESULT result, std::string text) {
  lastErrorText = std::move(text);
  return result;
}

const char* const kNoAnswer = "The sound server does not answer";

// The checks of a handle and a header: 0 when they pass.
MMRESULT badCall(HWAVEOUT hwo, const WAVEHDR* pwh, UINT cbwh = sizeof(WAVEHDR)) {
  if (!hwo) return fail(MMSYSERR_INVALHANDLE, "Invalid sound output handle");
  if (!pwh || cbwh != sizeof(WAVEHDR)) return fail(MMSYSERR_INVALPARAM, "Invalid sound buffer header");
  return MMSYSERR_NOERROR;
}

MMRESULT unprepared() { return fail(WAVERR_UNPREPARED, "The sound buffer is not prepared"); }

}  // namespace

// One open output. The buffer's samples go to the server as it asks for them
// (on the library's loop thread) and as they are marked filled (on the
// owner's); both hold the loop's lock, which also guards the feed. The
// position is the stream's own play time, which stands still while the
// stream is corked or has run dry: only samples of the buffer are written.
// What waits for the server runs on the server's thread, which also deletes
// the closed device.
class WaveOutDevice {
 public:
  explicit WaveOutDevice(const WAVEFORMATEX& f) : frameBytes_(f.nBlockAlign), rate_(f.nSamplesPerSec) {}

  MMRESULT Open(const WAVEFORMATEX& f) {
    const pa_sample_spec spec{f.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE, f.nSamplesPerSec,
                              std::uint8_t(std::min<WORD>(f.nChannels, 255))};
    if (f.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
      return fail(WAVERR_BADFORMAT, "The sound output does not support this wave format");
    const auto open = [this, spec] {
      output_ = SoundServer::OpenOutput(spec, Callback, RanDry, this, &noServer_, &openText_);
    };
    if (!call(open)) return fail(MMSYSERR_ERROR, kNoAnswer);
    if (output_.Stream) return MMSYSERR_NOERROR;
    return fail(noServer_ ? MMSYSERR_NODRIVER : MMSYSERR_ERROR, openText_);
  }

  MMRESULT Write(WAVEHDR* h) {
    if (buffer_ || (h->dwFlags & WHDR_INQUEUE)) return fail(WAVERR_STILLPLAYING, "A sound buffer is still playing");
    if (lost_ || !stopStream()) return fail(MMSYSERR_ERROR, kNoAnswer);
    {
      const SoundServer::TLoopLock lock;
      buffer_ = h;
      bufferStart_ = heard_;
      h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
      fed_ = dry_ = 0;
      filled_ = filledOf(h);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(h->lpData);
    if (!call([this, data] { started_ = start(data); })) return fail(MMSYSERR_ERROR, kNoAnswer);
    if (!started_) {
      lose();
      return fail(MMSYSERR_ERROR, "Cannot start the sound output: the connection to the sound server broke");
    }
    running_ = true;
    return MMSYSERR_NOERROR;
  }

  // On the server's thread: notes where the buffer begins in the stream,
  // which stands still while corked, then feeds it and starts the stream.
  bool start(const std::uint8_t* data) {
    const SoundServer::TLoopLock lock;
    const pa_timing_info* timing =
        SoundServer::UpdateTiming(output_.Stream) ? pa_stream_get_timing_info(output_.Stream) : nullptr;
    if (!timing) return false;  // the server refused
    startIndex_ = timing->write_index;
    playedBefore_ = played();
    feed_ = data;
    feed();
    return SoundServer::Cork(output_.Stream, false);
  }

  void MarkFilled(const WAVEHDR* h) {
    if (buffer_ != h) return;
    const SoundServer::TLoopLock lock;
    filled_ = filledOf(h);
    if (running_) feed();
  }

  // Brings the position and the buffer up to date: the buffer goes back once
  // its last frame has been heard, or when the connection broke, so nobody
  // waits for it forever.
  void Refresh() {
    if (lost_ || !running_) return;
    bool heardAll = false;
    if (!advance(&heardAll)) return lose();
    if (heardAll) giveBack();
  }

  // Counts what has been heard and hands the server what was marked since it
  // last asked; false when the stream broke. *heardAll: the buffer was
  // written and heard to its end.
  bool advance(bool* heardAll = nullptr) {
    const SoundServer::TLoopLock lock;
    if (pa_stream_get_state(output_.Stream) != PA_STREAM_READY) return false;
    const std::uint64_t played = this->played();
    heard_ = std::max(heard_, bufferStart_ + std::max(dry_, std::min(fed_, played - std::min(played, playedBefore_))));
    if (heardAll) *heardAll = buffer_ && fed_ == framesOf(buffer_) && bufferStart_ + fed_ <= heard_;
    feed();
    return true;
  }

  // Stops the stream if it runs, dropping what the server still holds; false
  // when the server does not answer or the stream broke.
  bool stopStream() {
    if (!running_) return true;
    if (!call([this] {
          const SoundServer::TLoopLock lock;
          stopped_ = SoundServer::Cork(output_.Stream, true);
        }))
      return false;
    if (!stopped_ || !advance()) {
      lose();
      return false;
    }
    running_ = false;
    return true;
  }

  void giveBack() {
    const SoundServer::TLoopLock lock;  // no request is being served meanwhile
    feed_ = nullptr;
    if (buffer_) buffer_->dwFlags = (buffer_->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    buffer_ = nullptr;
  }

  // Runs f on the server's thread. When that gives up the device is lost.
  bool call(std::function<void()> f) {
    if (SoundServer::Call(std::move(f))) return true;
    lose();
    return false;
  }

  // A lost device feeds nothing more, and its stream is closed once the
  // server's thread gets to it, so that nothing plays by itself later.
  void lose() {
    lost_ = true;
    giveBack();
    SoundServer::Post([this] { closeStream(); });
  }

  void closeStream() { SoundServer::CloseOutput(output_); }

  std::uint64_t framesOf(const WAVEHDR* h) const { return h->dwBufferLength / frameBytes_; }
  std::uint64_t filledOf(const WAVEHDR* h) const {
    return std::min<std::uint64_t>(h->reserved, h->dwBufferLength) / frameBytes_;
  }

  // With the loop's lock held: the frames the stream has played since it was made.
  std::uint64_t played() const {
    pa_usec_t t = 0;
    if (pa_stream_get_time(output_.Stream, &t) < 0) return playedBefore_;  // no timing yet
    return std::uint64_t(double(t) * rate_ / double(PA_USEC_PER_SEC));
  }

  // With the loop's lock held: writes what is filled and not yet written, as
  // much as the server takes. The library copies it.
  void feed() {
    if (!feed_) return;
    const std::size_t room = pa_stream_writable_size(output_.Stream);
    if (room == std::size_t(-1)) return;
    const std::uint64_t n = std::min<std::uint64_t>(room / frameBytes_, filled_ - std::min(filled_, fed_));
    if (n > 0 && pa_stream_write(output_.Stream, feed_ + fed_ * frameBytes_, n * frameBytes_, nullptr, 0,
                                 PA_SEEK_RELATIVE) == 0)
      fed_ += n;
  }

  // The server asks for more, on the loop thread.
  static void Callback(pa_stream*, std::size_t, void* user) { static_cast<WaveOutDevice*>(user)->feed(); }
  // The stream ran dry: what was written before has been played. (Its play
  // time stops a few milliseconds short, by the sink's latency then.) The
  // server names where: more may have been written since it told.
  static void RanDry(pa_stream* s, void* user) {
    auto* d = static_cast<WaveOutDevice*>(user);
    const std::int64_t at = pa_stream_get_underflow_index(s);
    if (at > d->startIndex_) d->dry_ = std::min<std::uint64_t>(d->fed_, std::uint64_t(at - d->startIndex_) / d->frameBytes_);
  }

  const unsigned frameBytes_;
  const double rate_;
  // Written on the server's thread while the owner waits for it.
  SoundServer::TOutput output_;
  bool noServer_ = false, started_ = false, stopped_ = false;
  std::string openText_;

  // Guarded by the loop's lock.
  const std::uint8_t* feed_ = nullptr;  // the samples it feeds from; null: none
  std::uint64_t filled_ = 0;            // of them filled
  std::uint64_t fed_ = 0;               // of them written
  std::uint64_t dry_ = 0;               // of them written when the stream last ran dry
  std::int64_t startIndex_ = 0;         // the stream's write index (bytes) where the buffer begins
  std::uint64_t playedBefore_ = 0;      // stream frames played before the buffer

  // The owner's.
  WAVEHDR* buffer_ = nullptr;      // written, not yet given back
  std::uint64_t bufferStart_ = 0;  // data frames heard before it
  std::uint64_t heard_ = 0, base_ = 0;
  bool running_ = false, lost_ = false;
};

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR, DWORD_PTR, DWORD fdwOpen) {
  if (!phwo || !pwfx) return fail(MMSYSERR_INVALPARAM, "Invalid parameter passed to the sound output");
  *phwo = nullptr;
  if (fdwOpen != CALLBACK_NULL) return fail(MMSYSERR_INVALFLAG, "Unsupported sound output open flags");
  if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) return fail(MMSYSERR_BADDEVICEID, "No such sound output device");
  const WAVEFORMATEX f = *pwfx;
  if (f.wFormatTag != WAVE_FORMAT_PCM || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nChannels == 0 ||
      f.nSamplesPerSec == 0 || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
    return fail(WAVERR_BADFORMAT, "The sound output does not support this wave format");
  if (SoundServer::Waiting()) return fail(MMSYSERR_ERROR, kNoAnswer);
  auto* dev = new WaveOutDevice(f);
  const MMRESULT result = dev->Open(f);
  if (result != MMSYSERR_NOERROR) SoundServer::Post([dev] { delete dev; });  // after the calls that use it
  *phwo = result == MMSYSERR_NOERROR ? dev : nullptr;
  return result;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  if (const MMRESULT bad = badCall(hwo, pwh, cbwh)) return bad;
  if (!pwh->lpData && pwh->dwBufferLength > 0) return badCall(hwo, nullptr);
  if (pwh->dwFlags & WHDR_INQUEUE) return MMSYSERR_NOERROR;
  pwh->dwFlags |= WHDR_PREPARED;
  pwh->reserved = pwh->dwBufferLength;  // whole until marked otherwise
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  if (const MMRESULT bad = badCall(hwo, pwh, cbwh)) return bad;
  if (pwh->dwFlags & WHDR_INQUEUE) hwo->Refresh();
  if (pwh->dwFlags & WHDR_INQUEUE) return fail(WAVERR_STILLPLAYING, "The sound buffer is still playing");
  pwh->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  if (const MMRESULT bad = badCall(hwo, pwh, cbwh)) return bad;
  return pwh->dwFlags & WHDR_PREPARED ? hwo->Write(pwh) : unprepared();
}

MMRESULT waveOutMarkFilled(HWAVEOUT hwo, WAVEHDR* pwh, DWORD bytes) {
  if (const MMRESULT bad = badCall(hwo, pwh)) return bad;
  if (!(pwh->dwFlags & WHDR_PREPARED)) return unprepared();
  pwh->reserved = bytes;
  hwo->MarkFilled(pwh);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* pmmt, UINT cbmmt) {
  if (!hwo) return badCall(hwo, nullptr);
  if (!pmmt || cbmmt != sizeof(MMTIME)) return fail(MMSYSERR_INVALPARAM, "Invalid time record");
  hwo->Refresh();
  pmmt->wType = TIME_SAMPLES;
  pmmt->sample = DWORD(hwo->heard_ - hwo->base_);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  if (!hwo) return badCall(hwo, nullptr);
  hwo->Refresh();
  return hwo->lost_ || !hwo->stopStream() ? fail(MMSYSERR_ERROR, kNoAnswer) : MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  if (!hwo) return badCall(hwo, nullptr);
  if (hwo->lost_ || !hwo->stopStream()) return fail(MMSYSERR_ERROR, kNoAnswer);
  hwo->giveBack();
  hwo->base_ = hwo->heard_ = std::max(hwo->heard_, hwo->bufferStart_ + hwo->fed_);  // what was written counts as heard
  return MMSYSERR_NOERROR;
}

// Lets the handle go also when closing the stream gives up; a lost device's
// stream is closed once the call given up on returns.
MMRESULT waveOutClose(HWAVEOUT hwo) {
  if (!hwo) return badCall(hwo, nullptr);
  if (hwo->buffer_) return fail(WAVERR_STILLPLAYING, "Sound buffers are still playing");
  const bool answered = hwo->lost_ || (hwo->stopStream() && hwo->call([hwo] { hwo->closeStream(); }));
  SoundServer::Post([hwo] { delete hwo; });
  return answered ? MMSYSERR_NOERROR : fail(MMSYSERR_ERROR, kNoAnswer);
}

std::string LastErrorText() { return lastErrorText; }

}  // namespace WaveOut
