#include "dsplib/FileBlocks.h"

#include "common/FileSystemKinds.h"
#include "common/FirstFailure.h"
#include "dsplib/BlockHeader.h"
#include "dsplib/BusErrors.h"
#include "dsplib/CoreServices.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

using namespace CoreServices;

namespace {

// The state of each live file-backed block, by the handle of its range among
// those the SIGBUS handler watches (BlockHeader::slot). `fault` is the block's
// first failure, for good; the lock serialises the calls that ask the kernel
// about the file's failed writes (it reports each failure once per open file,
// to whichever call asks first, and that call records it before the next one
// asks).
struct FileBlockSlot {
  std::atomic<int> fault{0};
  std::mutex checking;
};
FileBlockSlot fileBlocks[BusErrors::Ranges];

// Records `error` as the block's fault unless it has one; returns the fault.
int damage(FileBlockSlot& slot, int error) { return KeepFirst(slot.fault, error); }

// Called by the SIGBUS handler for a page of the block that the disk could
// not give, before the whole block turns to zeros.
void struckByBusError(int slot) { damage(fileBlocks[slot], EIO); }

// On a file system that copies on write, the reservation covers only the
// first write of each page: rewriting one needs fresh space, and on a full
// disk the write faults. Such a file is exempted from copying on write, which
// is only possible while it is empty and not compressed (as every file in a
// compressed folder is); where that does not hold the block is refused.
// Elsewhere the request is harmless, and so is its refusal.
bool copiesOnWrite(int file) {
  struct statfs info {};
  return fstatfs(file, &info) == 0 && FileSystemKinds::CopiesOnWrite(static_cast<long>(info.f_type));
}

int exemptFromCopyOnWrite(int file) {
  int flags = 0;
  if (ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL) == 0) {
    flags |= FS_NOCOW_FL;
    ioctl(file, FS_IOC_SETFLAGS, &flags);
  }
  if (!copiesOnWrite(file)) return 0;
  flags = 0;
  return ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL) != 0 ? 0 : EMEDIUMTYPE;
}

// What the calls on a file-backed block need to know of it.
struct FileBlock {
  char* start;
  std::int64_t span;
  int file;
  FileBlockSlot& slot;
};

// `work(FileBlock)` for a file-backed block; 0 for null and for any other block.
template <typename Work>
int onFileBlock(const void* block, Work work) {
  if (block == nullptr) return 0;
  const BlockHeader header = *headerOf(block);
  if (header.file < 0) return 0;
  return work(FileBlock{static_cast<char*>(const_cast<void*>(block)), static_cast<std::int64_t>(spanOf(block)),
                        header.file, fileBlocks[header.slot]});
}

// The pages of [from, from + count) of a file-backed block, rounded inwards.
struct PageRange {
  char* start;
  std::size_t length;
};

PageRange wholePagesOf(char* block, std::int64_t from, std::int64_t count) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = alignUp(reinterpret_cast<std::uintptr_t>(block + from), page);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block + from + count) & ~(page - 1);
  if (end <= first) return {nullptr, 0};
  return {reinterpret_cast<char*>(first), end - first};
}

// Copies between a block's bytes [fromByte, fromByte + count) and `bytes`
// (toBlock: into the block). A file-backed block goes through its file with
// pread/pwrite, carried on after a short call (one call moves at most about
// 2 GiB), never through page faults on the mapping, which sees the same pages;
// a failure damages the block. Any other block is copied in memory, and so is
// a damaged one, whose mapping may no longer be its file's (it may have turned
// to zeros): what is copied stays what the mapping shows, and the call reports
// the block's fault.
int transfer(void* block, std::int64_t fromByte, void* bytes, std::int64_t count, bool toBlock) {
  if (block == nullptr || count <= 0 || fromByte < 0) return count < 0 || fromByte < 0 ? EINVAL : 0;
  const BlockHeader header = *headerOf(block);
  if (header.file >= 0 && fromByte > static_cast<std::int64_t>(spanOf(block)) - count) return EINVAL;
  FileBlockSlot* const slot = header.file < 0 ? nullptr : &fileBlocks[header.slot];
  const int fault = slot == nullptr ? 0 : slot->fault.load();
  char* const at = static_cast<char*>(block) + fromByte;
  if (slot == nullptr || fault != 0) {
    if (toBlock)
      std::memcpy(at, bytes, static_cast<std::size_t>(count));
    else
      std::memcpy(bytes, at, static_cast<std::size_t>(count));
    return fault;
  }
  char* data = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t done = toBlock ? pwrite(header.file, data, static_cast<std::size_t>(count), fromByte)
                                 : pread(header.file, data, static_cast<std::size_t>(count), fromByte);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return damage(*slot, done < 0 ? errno : EIO);
    data += done;
    fromByte += done;
    count -= done;
  }
  return slot->fault.load();
}

}  // namespace

// A block whose pages live in an unnamed file in `folder`, shared with it so
// that written pages can go to disk and leave memory. The file has no name
// from the start, so nothing is left behind however the process ends. Its
// whole size is reserved before the block is handed out: a full disk fails
// here, never as a fault on some later write. One anonymous page in front of
// the block holds the header, as for the large blocks.
void* coreMallocInFolder(std::size_t bytes, const char* folder) {
  if (bytes == 0 || folder == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t span = alignUp(bytes, page);
  if (span < bytes || span > SIZE_MAX - page || span > static_cast<std::size_t>(INT64_MAX)) {
    errno = ENOMEM;
    return nullptr;
  }
  const int file = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file < 0) return nullptr;
  char* base = nullptr;
  int slot = -1;
  int error = exemptFromCopyOnWrite(file);
  if (error == 0 && fallocate(file, 0, 0, static_cast<off_t>(span)) != 0) error = errno;
  if (error == 0) {
    void* mapped = mmap(nullptr, page + span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) error = errno;
    else base = static_cast<char*>(mapped);
  }
  if (error == 0 && mmap(base + page, span, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 0) == MAP_FAILED) {
    error = errno;
  }
  if (error == 0 && (slot = BusErrors::watch(base + page, span, struckByBusError)) < 0) error = EMFILE;
  if (error != 0) {
    if (base != nullptr) munmap(base, page + span);
    close(file);
    errno = error;
    return nullptr;
  }
  fileBlocks[slot].fault.store(0);  // the slot may be a damaged block's that was released
  char* const block = base + page;
  *headerOf(block) = {base, page + span, -1, file, slot};
  return handOut(block, bytes, block + span);
}

// Never kept: the file's disk space is free the moment the block is. Only the
// slack past the request, all within the last page, was ever poisoned; the
// address checker would write shadow for the whole block if asked to unpoison
// it all, an eighth of its size in fresh memory. The SIGBUS handler stops
// watching the block, and is done with it, before its pages go: a fault there
// is no longer taken for the block's, and zeros never land on whatever is
// mapped there next.
void FileBlocks::release(void* block) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const BlockHeader header = *headerOf(block);
  unpoisonBytes(static_cast<char*>(block) + spanOf(block) - page, page);
  BusErrors::forget(header.slot);
  munmap(header.base, header.mapLength);
  close(header.file);
}

int coreWriteBack(const void* block, std::int64_t fromByte, std::int64_t bytes, bool wait) {
  return onFileBlock(block, [&](const FileBlock& b) {
    fromByte = std::clamp<std::int64_t>(fromByte, 0, b.span);
    bytes = std::clamp<std::int64_t>(bytes, 0, b.span - fromByte);
    if (bytes == 0) return b.slot.fault.load();
    if (!wait) {
      if (sync_file_range(b.file, fromByte, bytes, SYNC_FILE_RANGE_WRITE) != 0) return damage(b.slot, errno);
      return b.slot.fault.load();
    }
    {
      // A failed write leaves its pages clean, and the file reads back zeros
      // where they were: once the block has failed, no page of it is let go,
      // since the failure the kernel reported need not be of this range.
      std::lock_guard<std::mutex> guard(b.slot.checking);
      if (sync_file_range(b.file, fromByte, bytes,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return damage(b.slot, errno);
      if (const int fault = b.slot.fault.load()) return fault;
    }
    // The range is clean now. Its pages are still mapped, and the page cache
    // keeps a mapped page: they leave the process's page table first, then the
    // cache. Rounded inwards, so a neighbour's page is left alone.
    const PageRange pages = wholePagesOf(b.start, fromByte, bytes);
    if (pages.length == 0) return 0;
    madvise(pages.start, pages.length, MADV_DONTNEED);
    posix_fadvise(b.file, pages.start - b.start, static_cast<off_t>(pages.length), POSIX_FADV_DONTNEED);
    return 0;
  });
}

int coreFlushBlock(const void* block) {
  return onFileBlock(block, [](const FileBlock& b) {
    std::lock_guard<std::mutex> guard(b.slot.checking);
    return fdatasync(b.file) != 0 ? damage(b.slot, errno) : b.slot.fault.load();
  });
}

// Besides the recorded fault, cheap questions to the kernel, so that a disk
// that fails under a block no one writes any more is known at once: does the
// file still take writes (a file system turned read-only, or one that aborted
// its journal, refuses even a write of nothing, which otherwise changes
// nothing), and has a write-back of the file failed since the last question
// (waiting, if at all, only for the block's first page)? The second is
// skipped while another call asks the kernel about the file's failed writes.
int coreBlockFault(const void* block) {
  return onFileBlock(block, [](const FileBlock& b) {
    if (const int fault = b.slot.fault.load()) return fault;
    struct statvfs system {};
    if (fstatvfs(b.file, &system) == 0 && (system.f_flag & ST_RDONLY) != 0) return damage(b.slot, EROFS);
    const char nothing = 0;
    if (pwrite(b.file, &nothing, 0, 0) < 0 && errno != EINTR) return damage(b.slot, errno);
    std::unique_lock<std::mutex> guard(b.slot.checking, std::try_to_lock);
    if (guard.owns_lock() && sync_file_range(b.file, 0, 1, SYNC_FILE_RANGE_WAIT_BEFORE) != 0)
      return damage(b.slot, errno);
    return b.slot.fault.load();
  });
}

int coreWriteAt(void* block, std::int64_t fromByte, const void* bytes, std::int64_t count) {
  return transfer(block, fromByte, const_cast<void*>(bytes), count, true);
}

int coreReadAt(const void* block, std::int64_t fromByte, void* bytes, std::int64_t count) {
  return transfer(const_cast<void*>(block), fromByte, bytes, count, false);
}

int coreFileSpace(const void* block, std::int64_t fromByte, std::int64_t bytes, bool reserve) {
  return onFileBlock(block, [&](const FileBlock& b) {
    fromByte = std::clamp<std::int64_t>(fromByte, 0, b.span);
    bytes = std::clamp<std::int64_t>(bytes, 0, b.span - fromByte);
    if (reserve) return bytes == 0 || fallocate(b.file, 0, fromByte, bytes) == 0 ? 0 : errno;
    const PageRange pages = wholePagesOf(b.start, fromByte, bytes);
    if (pages.length == 0) return 0;
    return fallocate(b.file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, pages.start - b.start,
                     static_cast<off_t>(pages.length)) == 0 ? 0 : errno;
  });
}
