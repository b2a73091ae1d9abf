// What the playback code asks of the sound library, seen from the test
// programs: the spy stands in front of a few of the library's functions and,
// outside sanitizer builds, of the allocator and the mutex lock, counting the
// calls made from inside a stream's write callback, outside the library's own
// calls it makes.
#pragma once

#include <chrono>
#include <cstdint>

namespace SoundLibrarySpy {

// How often the playback code has connected to the sound server: once for
// every attempt to open the sound output.
std::uint64_t OpenAttempts();

// Stream callbacks run so far, and the calls of malloc, calloc, realloc,
// free and pthread_mutex_lock made while one of them ran.
std::uint64_t Callbacks();
std::uint64_t CallbackLocksAndAllocations();

// The next write callback first sleeps this long, as on a machine too busy to
// run it; pending until then.
void StallNextCallback(std::chrono::milliseconds stall);
bool StallPending();

// Whether the allocator and the lock are watched (not under sanitizers,
// which put their own in front of them).
bool WatchesTheAllocator();

}  // namespace SoundLibrarySpy
