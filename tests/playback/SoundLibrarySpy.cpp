/*
 * Stands in front of a few PulseAudio entry points and, outside sanitizer builds, in front of
 * malloc, calloc, realloc, free and pthread_mutex_lock, reaching each real function through
 * dlsym(RTLD_NEXT). Connects are counted, and every write callback is swapped for watchedCallback,
 * which counts runs, applies a pending stall and marks its thread while the test's callback runs.
 * The allocator and lock wrappers count calls only on a marked thread, while library() unmarks the
 * thread across the stream calls it forwards.
 */
#include "SoundLibrarySpy.h"

#include <pulse/pulseaudio.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

std::atomic<std::uint64_t> openAttempts{0};
std::atomic<std::uint64_t> callbacks{0};
std::atomic<std::uint64_t> forbidden{0};
std::atomic<std::int64_t> stallMs{0};
// The mark is per thread, so allocations on other threads are never counted while a callback runs.
thread_local bool inCallback = false;

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Wrapped {
  pa_stream_request_cb_t callback;
  void* user;
};
// Kept for the whole run: a stream may call back until it is closed.
std::mutex wrappedMutex;
// A deque keeps earlier elements in place on emplace_back, so the pointer given to the library as
// user data stays valid.
std::deque<Wrapped> wrapped;

void watchedCallback(pa_stream* s, std::size_t bytes, void* user) {
  const auto* w = static_cast<const Wrapped*>(user);
  ++callbacks;
  // exchange(0) takes the stall once: after StallNextCallback(50ms), only the next callback sleeps
  // 50 ms, and StallPending turns false before it sleeps.
  if (const std::int64_t ms = stallMs.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  inCallback = true;
  w->callback(s, bytes, w->user);
  inCallback = false;
}

// What the library does inside its own calls is not the callback's doing.
template <class F, class... A>
auto library(const char* name, A... args) {
  static const auto real = next<F>(name);
  // The previous mark is put back afterwards, so counting resumes in the callback after the
  // library returns.
  const bool was = std::exchange(inCallback, false);
  const auto result = real(args...);
  inCallback = was;
  return result;
}

}  // namespace

namespace SoundLibrarySpy {
std::uint64_t OpenAttempts() { return openAttempts; }
std::uint64_t Callbacks() { return callbacks; }
std::uint64_t CallbackLocksAndAllocations() { return forbidden; }
void StallNextCallback(std::chrono::milliseconds stall) { stallMs = stall.count(); }
bool StallPending() { return stallMs != 0; }
}  // namespace SoundLibrarySpy

extern "C" {

int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api) {
  ++openAttempts;
  static const auto real = next<decltype(&pa_context_connect)>("pa_context_connect");
  return real(c, server, flags, api);
}

// The callback runs behind a wrapper that marks its thread while it runs.
void pa_stream_set_write_callback(pa_stream* s, pa_stream_request_cb_t callback, void* user) {
  static const auto real = next<decltype(&pa_stream_set_write_callback)>("pa_stream_set_write_callback");
  // A null callback is passed straight through, with no entry stored.
  if (!callback) return real(s, callback, user);
  Wrapped* w = nullptr;
  {
    std::lock_guard lock(wrappedMutex);
    w = &wrapped.emplace_back(Wrapped{callback, user});
  }
  real(s, watchedCallback, w);
}

std::size_t pa_stream_writable_size(const pa_stream* s) {
  return library<decltype(&pa_stream_writable_size)>("pa_stream_writable_size", s);
}

int pa_stream_write(pa_stream* s, const void* data, std::size_t bytes, pa_free_cb_t free, std::int64_t offset,
                    pa_seek_mode_t seek) {
  return library<decltype(&pa_stream_write)>("pa_stream_write", s, data, bytes, free, offset, seek);
}

}  // extern "C"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool SoundLibrarySpy::WatchesTheAllocator() { return false; }
#else
bool SoundLibrarySpy::WatchesTheAllocator() { return true; }

extern "C" {
// glibc's own entry points, called directly so the wrappers below do not call themselves.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  if (inCallback) ++forbidden;
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  if (inCallback) ++forbidden;
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  if (inCallback) ++forbidden;
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (inCallback) ++forbidden;
  __libc_free(p);
}

namespace {
using MutexLock = int (*)(pthread_mutex_t*);
MutexLock realMutexLock = nullptr;
// Priority 101 runs this among the earliest constructors; the check in pthread_mutex_lock covers
// any lock taken before it.
__attribute__((constructor(101))) void findMutexLock() { realMutexLock = next<MutexLock>("pthread_mutex_lock"); }
}  // namespace

int pthread_mutex_lock(pthread_mutex_t* m) {
  if (inCallback) ++forbidden;
  if (!realMutexLock) findMutexLock();
  return realMutexLock(m);
}
}  // extern "C"
#endif
