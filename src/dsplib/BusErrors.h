// The process's SIGBUS handler for address ranges mapped from files. A page
// of such a mapping that the disk cannot read or write ends the process with
// SIGBUS. Within a watched range the handler instead tells the range's owner,
// replaces the whole range with zeros in one call, and returns, so the access
// is tried again and reads zeros; the range has no file pages left to fault.
// Any other SIGBUS goes where it went before the handler was installed.
// Internal to the core file ("ippcore-7.0.dll").
#pragma once

#include <cstddef>

namespace BusErrors {

// How many ranges can be watched at once.
constexpr int Ranges = 256;

// Called in the signal handler with a range's handle, before the range turns
// to zeros; it must be async-signal-safe (atomics only: no lock, no malloc).
using Struck = void (*)(int range);

// Watches [start, start + length): its handle, 0 … Ranges - 1, or -1 when
// all are taken. The first call installs the handler for the process; the
// file holding it then stays loaded for good, since the handler must outlive
// any unload.
int watch(void* start, std::size_t length, Struck struck);

// Stops watching a range. When it returns no handler works on the range any
// more, and none will, so the range may be unmapped.
void forget(int range);

}  // namespace BusErrors
