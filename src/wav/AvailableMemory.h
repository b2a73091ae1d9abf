// How much memory the process can still be given. Under the kernel's default
// overcommit an allocation far beyond it succeeds, and the process is killed later
// while it fills the pages, taking every open window with it; the editor asks here
// first, and keeps a recording that cannot fit in memory on disk.
#pragma once

#include <cstdint>
#include <string>

namespace WaveFile {

// The least of: the system's available memory ("MemAvailable" in /proc/meminfo), the
// room each memory control group from the process's own up to the root still allows
// (limit minus usage, not counting the file cache it may drop; cgroup v1 and v2), and
// the room left under the address-space limit (`addressSpaceLimit` minus the
// process's virtual size from /proc/self/status). Files are looked up under `root`
// ("" for the running system). What cannot be read does not limit: the result is
// UINT64_MAX when nothing can.
std::uint64_t AvailableMemoryUnder(const std::string& root, std::uint64_t addressSpaceLimit);

// The memory the running system can still give the process: the system's and
// the control groups' figures. Memory a process maps but never touches costs
// nothing here; it counts only against the address space (below).
std::uint64_t SystemAvailableMemory();

// The room left under the process's own RLIMIT_AS; UINT64_MAX without a limit.
std::uint64_t SystemAddressSpaceRoom();

}  // namespace WaveFile
