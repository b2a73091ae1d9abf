// The cache folder: where the arrays of a recording that memory cannot hold
// live, in unnamed files, and whether a folder can take them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Tembrix {

// $XDG_CACHE_HOME/tembrix, else ~/.cache/tembrix; "" when neither variable
// names a folder.
std::string CacheFolder();
// Whether files in `folder` keep their pages in memory: on tmpfs, ramfs, or an
// overlay whose upper layer is one of them. An overlay whose upper layer
// cannot be reached by its path (a container's, one renamed or shadowed) is
// judged by what the folder itself reports, and is not taken for memory.
bool HeldInMemory(const std::string& folder);
// CacheFolder(), made when missing; "" when there is none, it cannot be made,
// or it is held in memory.
std::string DiskFolder();
// The bytes free to an unprivileged writer on the file system that holds
// `folder`; 0 when it cannot be told.
std::uint64_t FreeBytes(const std::string& folder);

// CacheFolder(), made when missing, for arrays of `asked` bytes of a
// recording that needs `need` bytes of memory. Throws the refusal that names
// the folder and its reason when there is none, it cannot be made or
// written, it is held in memory, or its disk has less than `asked` free.
std::string ReadyCacheFolder(std::uint64_t need, std::uint64_t asked);

// The upper layer of the overlay mounted with device `device`, from a mount
// table in the form of /proc/self/mountinfo (`table`); "" when the table has
// no such overlay or it names no upper layer.
std::string OverlayUpper(const std::string& table, dev_t device);

}  // namespace Tembrix
