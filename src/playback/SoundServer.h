// The sound server, reached from one thread of our own. Every call that may
// wait for the server runs there, one after another, and whoever asks waits
// 2 s at most (8 s in sanitizer builds, which run the sound libraries several
// times slower). A call given up on still runs to its end when the server
// answers again, and what is posted after it runs after it.
//
// The streams' callbacks run on the sound library's own loop thread, with the
// loop's lock held; whoever touches a stream or its connection holds that
// lock too (TLoopLock).
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

namespace SoundServer {

// Runs `call` on the server's thread after every call before it, and waits
// for it; false when it gave up waiting.
bool Call(std::function<void()> call);
// Runs `call` there after every call before it, without waiting.
void Post(std::function<void()> call);
// Whether a call given up on is still waiting for the server.
bool Waiting();

// Holds the lock of the library's loop for as long as it lives.
class TLoopLock {
 public:
  TLoopLock();
  ~TLoopLock();
  TLoopLock(const TLoopLock&) = delete;
  TLoopLock& operator=(const TLoopLock&) = delete;
};

// A connection to the server with one playback stream on it.
struct TOutput {
  pa_context* Context = nullptr;
  pa_stream* Stream = nullptr;
};

// On the server's thread only. Connects to the server and opens a playback
// stream on its default sink, corked, with a deep buffer on the server's side
// (a busy machine that keeps us from feeding it for a second is not heard)
// that starts playing as soon as it holds a frame and stops when it runs dry.
// `write` is called on the loop thread whenever the server asks for more,
// `ranDry` when the stream has played all it was given. On failure nothing is
// left open, *noServer says whether no server was reached and *why what failed.
TOutput OpenOutput(const pa_sample_spec& spec, pa_stream_request_cb_t write, pa_stream_notify_cb_t ranDry,
                   void* user, bool* noServer, std::string* why);
// With the loop's lock held, on the server's thread. Stops the stream at once,
// dropping what the server still holds, or starts it; false when the
// connection broke.
bool Cork(pa_stream* stream, bool corked);
// Likewise: brings the stream's timing up to date (its write index exact).
bool UpdateTiming(pa_stream* stream);
// Closes the stream and its connection.
void CloseOutput(TOutput& output);

}  // namespace SoundServer
