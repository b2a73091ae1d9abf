// Core services ("ippcore-7.0.dll"): the allocator behind every block the
// library hands out, and the library-wide lock.
#pragma once

#include "dsplib/Export.h"

#include <cstddef>
#include <cstdint>

// A block of at least `bytes` bytes, 64-byte aligned; blocks of 2 MiB and more
// are 2 MiB-aligned and advised for transparent huge pages. Null for 0 bytes or
// when memory runs out. Any block is released with coreFree.
DSPLIB_EXPORT void* coreMalloc(std::size_t bytes);
// A page-aligned block of at least `bytes` bytes whose pages live in an
// unnamed file created in `folder` and mapped shared; its whole size is
// reserved on disk before it is returned. Null with errno set on failure
// (EINVAL, ENOSPC, EOPNOTSUPP where the folder's file system has no unnamed
// files, ENOENT …), leaving no file and no mapping. Released with coreFree,
// which frees the disk space at once.
DSPLIB_EXPORT void* coreMallocInFolder(std::size_t bytes, const char* folder);
// Starts writing [fromByte, fromByte + bytes) of a file-backed block to its
// file; with `wait`, waits for that and lets the range's pages leave memory
// (they are read back from the file on the next touch). Does nothing for any
// other block. Safe from several threads on disjoint ranges.
DSPLIB_EXPORT void coreWriteBack(const void* block, std::int64_t fromByte, std::int64_t bytes, bool wait);
// Releases a block from coreMalloc or coreMallocInFolder; null is ignored.
DSPLIB_EXPORT void coreFree(void* block);

// Serialises work on state shared by all threads (the transform plans).
DSPLIB_EXPORT void coreLock();
DSPLIB_EXPORT void coreUnlock();
DSPLIB_EXPORT int coreThreadCount();
