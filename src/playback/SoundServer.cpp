#include "playback/SoundServer.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace SoundServer {

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kPatience = std::chrono::seconds(8);
#else
constexpr auto kPatience = std::chrono::seconds(2);
#endif

// The calls for the server's thread, numbered in order. Made once and never
// destroyed: the thread waits on it for as long as the process lives.
struct Calls {
  std::mutex mutex;
  std::condition_variable posted, returned;
  std::deque<std::function<void()>> queue;
  std::uint64_t count = 0, done = 0;
  std::atomic<std::int64_t> runningSince{0};  // steady ticks when the current call began; 0: idle
};

Calls& calls() {
  static Calls* const c = [] {
    auto* c = new Calls;
    std::thread([c] {
      pthread_setname_np(pthread_self(), "sound server");  // not the name of the thread that made it
      std::unique_lock lock(c->mutex);
      for (;;) {
        c->posted.wait(lock, [c] { return !c->queue.empty(); });
        const std::function<void()> call = std::move(c->queue.front());
        c->queue.pop_front();
        lock.unlock();
        c->runningSince = std::chrono::steady_clock::now().time_since_epoch().count();
        call();
        c->runningSince = 0;
        lock.lock();
        ++c->done;
        c->returned.notify_all();
      }
    }).detach();
    return c;
  }();
  return *c;
}

std::uint64_t post(std::function<void()> call) {
  Calls& c = calls();
  std::lock_guard lock(c.mutex);
  c.queue.push_back(std::move(call));
  c.posted.notify_one();
  return ++c.count;
}

// The library's loop: made once, running for as long as the process lives.
pa_threaded_mainloop* loop() {
  static pa_threaded_mainloop* const l = [] {
    pa_threaded_mainloop* l = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(l, "sound loop");
    pa_threaded_mainloop_start(l);
    return l;
  }();
  return l;
}

// Wakes whoever waits in wait(): a state changed or an operation ended.
void wake() { pa_threaded_mainloop_signal(loop(), 0); }
void contextChanged(pa_context*, void*) { wake(); }
void streamChanged(pa_stream*, void*) { wake(); }
void operationEnded(pa_stream*, int, void*) { wake(); }

// Waits, with the loop's lock held, for the operation to end; a broken
// connection cancels it. False when it did not succeed.
bool wait(pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop());
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

std::string errorText(int error) { return pa_strerror(error); }

}  // namespace

void Post(std::function<void()> call) { post(std::move(call)); }

bool Call(std::function<void()> call) {
  const std::uint64_t ticket = post(std::move(call));
  Calls& c = calls();
  std::unique_lock lock(c.mutex);
  return c.returned.wait_for(lock, kPatience, [&] { return c.done >= ticket; });
}

bool Waiting() {
  const std::int64_t since = calls().runningSince;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return since != 0 && std::chrono::steady_clock::duration(now - since) >= kPatience;
}

TLoopLock::TLoopLock() { pa_threaded_mainloop_lock(loop()); }
TLoopLock::~TLoopLock() { pa_threaded_mainloop_unlock(loop()); }

TOutput OpenOutput(const pa_sample_spec& spec, pa_stream_request_cb_t write, pa_stream_notify_cb_t ranDry,
                   void* user, bool* noServer, std::string* why) {
  const TLoopLock lock;
  TOutput out;
  *noServer = false;
  out.Context = pa_context_new(pa_threaded_mainloop_get_api(loop()), "Тембрикс");
  if (!out.Context) {
    *why = "Sound system unavailable (" + errorText(PA_ERR_INTERNAL) + ")";
    return out;
  }
  pa_context_set_state_callback(out.Context, contextChanged, nullptr);
  if (pa_context_connect(out.Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0)
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(out.Context)) && pa_context_get_state(out.Context) != PA_CONTEXT_READY)
      pa_threaded_mainloop_wait(loop());
  if (pa_context_get_state(out.Context) != PA_CONTEXT_READY) {
    *noServer = true;
    *why = "No sound output device available (" + errorText(pa_context_errno(out.Context)) + ")";
    CloseOutput(out);
    return out;
  }
  out.Stream = pa_stream_new(out.Context, "Воспроизведение", &spec, nullptr);
  if (out.Stream) {
    pa_stream_set_state_callback(out.Stream, streamChanged, nullptr);
    pa_stream_set_write_callback(out.Stream, write, user);
    pa_stream_set_underflow_callback(out.Stream, ranDry, user);
    // 1.5 s held by the server; playing from the first frame and halting
    // when the stream runs dry, so that what comes late is not skipped.
    const pa_buffer_attr attr{std::uint32_t(-1), std::uint32_t(pa_usec_to_bytes(1500 * PA_USEC_PER_MSEC, &spec)),
                              std::uint32_t(pa_frame_size(&spec)), std::uint32_t(-1), std::uint32_t(-1)};
    const auto flags =
        pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(out.Stream, nullptr, &attr, flags, nullptr, nullptr) == 0)
      while (pa_stream_get_state(out.Stream) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop());
  }
  if (!out.Stream || pa_stream_get_state(out.Stream) != PA_STREAM_READY) {
    *why = "Cannot open the sound output (" + errorText(pa_context_errno(out.Context)) + ")";
    CloseOutput(out);
    return out;
  }
  return out;
}

bool Cork(pa_stream* stream, bool corked) {
  const bool done = wait(pa_stream_cork(stream, corked, operationEnded, nullptr));
  return done && (!corked || wait(pa_stream_flush(stream, operationEnded, nullptr)));
}

bool UpdateTiming(pa_stream* stream) { return wait(pa_stream_update_timing_info(stream, operationEnded, nullptr)); }

// Disconnecting waits for nothing: a server that does not answer finds the
// connection closed when it does, and plays nothing of it.
void CloseOutput(TOutput& output) {
  const TLoopLock lock;
  if (output.Stream) {
    pa_stream_set_write_callback(output.Stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(output.Stream, nullptr, nullptr);
    pa_stream_set_state_callback(output.Stream, nullptr, nullptr);
    pa_stream_disconnect(output.Stream);
    pa_stream_unref(output.Stream);
  }
  if (output.Context) {
    pa_context_set_state_callback(output.Context, nullptr, nullptr);
    pa_context_disconnect(output.Context);
    pa_context_unref(output.Context);
  }
  output = {};
}

}  // namespace SoundServer
