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
// unnamed file created in `folder` and mapped shared; its whole size, rounded
// up to a page, is reserved on disk before it is returned, and on a
// copy-on-write file system the file is exempted from copy-on-write first, so
// rewriting its pages needs no new space. Null with errno set on failure,
// leaving no file and no mapping: ENOSPC (too little free space), EOPNOTSUPP
// (no unnamed files), EMEDIUMTYPE (copy-on-write that cannot be switched off
// for the file), EMFILE (too many such blocks live at once), EROFS, EACCES,
// EPERM, ENOENT, EINVAL … Released with coreFree, which closes the file and
// frees the disk space at once. The first such block installs a process-wide
// SIGBUS handler (see coreBlockFault), which passes on every SIGBUS that is not
// on a live file-backed block to the disposition there before (one sent by a
// process stays ignored if it was); this file then stays loaded for good.
DSPLIB_EXPORT void* coreMallocInFolder(std::size_t bytes, const char* folder);
// Starts writing [fromByte, fromByte + bytes) of a file-backed block to its
// file; with `wait`, waits for that and lets the range's pages leave memory
// (they are read back from the file on the next touch). Returns 0, or the
// errno of the failure, after which the block counts as damaged
// (coreBlockFault); a damaged block answers with its first failure. The kernel
// does not say which range a failed write was in, so once a block is damaged
// no page of it leaves memory any more. Does nothing and returns 0 for any
// other block. Safe from several threads on disjoint ranges.
DSPLIB_EXPORT int coreWriteBack(const void* block, std::int64_t fromByte, std::int64_t bytes, bool wait);
// Waits until everything written to a file-backed block is on disk (fdatasync),
// which also reports a failure of the kernel's own write-back since the last
// call. Returns 0, or the block's fault (a failure now marks it damaged). 0 for
// any other block.
DSPLIB_EXPORT int coreFlushBlock(const void* block);
// 0 while every byte of a file-backed block is as it was written; otherwise
// the errno of its first failure (a failed write-back or flush, EIO for a page
// that could not be read back or written, whose SIGBUS the allocator took
// instead of the process: the whole block then reads as zeros, in one mapping
// however many of its pages fail; EROFS once its file system has turned
// read-only; a failed write-back the kernel reports, asked at each call
// without waiting for the file's writes). Damage is for good. 0 for any
// other block.
DSPLIB_EXPORT int coreBlockFault(const void* block);
// Writes `count` bytes into a block at `fromByte`, or reads them from it. For a
// file-backed block they go through its file in large sequential calls
// (pwrite/pread: no page fault per page, which runs at a fraction of the disk's
// speed), and the mapping sees them; for any other block they are copied in
// memory. Returns 0, or the errno of a failure, which damages a file-backed
// block. A damaged block is copied in memory, as its mapping shows it, and
// answers with its fault. The range must lie within the block.
DSPLIB_EXPORT int coreWriteAt(void* block, std::int64_t fromByte, const void* bytes, std::int64_t count);
DSPLIB_EXPORT int coreReadAt(const void* block, std::int64_t fromByte, void* bytes, std::int64_t count);
// For a file-backed block: with `reserve` false, gives the disk space of the
// whole pages of [fromByte, fromByte + bytes) back to the file system (they
// read as zeros from then on); with `reserve` true, takes that range's space
// again (ENOSPC when the disk has no room), as the allocation reserved it.
// Neither damages the block. 0 or the errno of a failure; 0 for any other block.
DSPLIB_EXPORT int coreFileSpace(const void* block, std::int64_t fromByte, std::int64_t bytes, bool reserve);
// Releases a block from coreMalloc or coreMallocInFolder; null is ignored.
DSPLIB_EXPORT void coreFree(void* block);

// Serialises work on state shared by all threads (the transform plans).
DSPLIB_EXPORT void coreLock();
DSPLIB_EXPORT void coreUnlock();
DSPLIB_EXPORT int coreThreadCount();
