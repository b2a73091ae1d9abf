// What the program knows of file system types, by the number statfs reports
// for them: which keep their files' pages in memory, and which copy data on
// every rewrite. The allocator's file-backed blocks and the choice of a cache
// folder both judge a file system by these.
#pragma once

#include <linux/magic.h>

namespace FileSystemKinds {

constexpr long Tmpfs = TMPFS_MAGIC;
constexpr long Ramfs = static_cast<long>(RAMFS_MAGIC);
constexpr long Overlay = OVERLAYFS_SUPER_MAGIC;
constexpr long Btrfs = BTRFS_SUPER_MAGIC;
constexpr long Bcachefs = 0xca451a4e;  // not in every kernel's headers yet
constexpr long Zfs = 0x2fc12fc1;

// A file system whose files live in memory: writing to one frees nothing.
constexpr bool KeepsPagesInMemory(long type) { return type == Tmpfs || type == Ramfs; }

// A file system that writes rewritten data to fresh space unless a file is
// exempted (FS_NOCOW_FL): a reservation covers only the first write there.
constexpr bool CopiesOnWrite(long type) { return type == Btrfs || type == Bcachefs || type == Zfs; }

}  // namespace FileSystemKinds
