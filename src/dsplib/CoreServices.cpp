#include "dsplib/CoreServices.h"

#include "dsplib/ThreadRuntime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr std::size_t BlockAlignment = 64;
constexpr std::size_t HugePage = std::size_t{2} << 20;

// Sits in the bytes right before every block, so that one free routine can
// release a block whatever way it was obtained.
struct BlockHeader {
  void* base;             // what malloc or mmap returned
  std::size_t mapLength;  // length of the mapping; 0 for a malloc'd block
  int sizeClass;          // log2 of the malloc'd size when the block may be reused, else -1
  int file;               // descriptor of the unnamed file behind the block, else -1
  int slot = -1;          // its entry among the live file-backed blocks, else -1
};
static_assert(sizeof(BlockHeader) <= BlockAlignment);

BlockHeader* headerOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

std::uintptr_t alignUp(std::uintptr_t value, std::size_t alignment) {
  return (value + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
}

// Bytes the caller must not touch: a parked block, and the slack between the
// end of a request and the end of its block. The address checker reports any
// touch of them as it would a use after free or an overrun; in other builds
// these do nothing.
#if defined(__SANITIZE_ADDRESS__)
void poisonBytes(const void* at, std::size_t count) { ASAN_POISON_MEMORY_REGION(at, count); }
void unpoisonBytes(const void* at, std::size_t count) { ASAN_UNPOISON_MEMORY_REGION(at, count); }
#else
void poisonBytes(const void*, std::size_t) {}
void unpoisonBytes(const void*, std::size_t) {}
#endif

// Hands out a block whose first `bytes` are the caller's and whose bytes from
// there up to `end` are not.
void* handOut(void* block, std::size_t bytes, const void* end) {
  char* const used = static_cast<char*>(block) + bytes;
  poisonBytes(used, static_cast<std::size_t>(static_cast<const char*>(end) - used));
  return block;
}

// malloc's per-thread cache stops at about 1 KiB, and a 64-point spectrum
// needs a 1 KiB block plus the header. Blocks of 1 … 64 KiB are therefore
// rounded up to a power of two and, when freed, parked in a few lock-free
// slots per size, to be handed out again. A parked block, header and all, is
// poisoned for the address checker, so a use after free is still reported.
constexpr int FirstCachedClass = 11;
constexpr int LastCachedClass = 16;
constexpr int SlotsPerClass = 4;
constexpr std::size_t MallocCacheLimit = 1024;
std::atomic<void*> parkedBlocks[LastCachedClass - FirstCachedClass + 1][SlotsPerClass];

int cachedSizeClass(std::size_t total) {
  if (total <= MallocCacheLimit) return -1;
  for (int c = FirstCachedClass; c <= LastCachedClass; ++c) {
    if (total <= (std::size_t{1} << c)) return c;
  }
  return -1;
}

// Makes a block that left its slot the allocator's again, header and all.
void* unpark(void* block, int sizeClass) {
  unpoisonBytes(headerOf(block), sizeof(BlockHeader));
  unpoisonBytes(headerOf(block)->base, std::size_t{1} << sizeClass);
  return block;
}

void* takeParked(int sizeClass) {
  for (auto& slot : parkedBlocks[sizeClass - FirstCachedClass]) {
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    if (void* block = slot.exchange(nullptr, std::memory_order_acquire)) return unpark(block, sizeClass);
  }
  return nullptr;
}

// Poisoned before it is published: once in a slot, another thread may take it.
bool park(void* block, int sizeClass) {
  void* const base = headerOf(block)->base;
  poisonBytes(base, std::size_t{1} << sizeClass);
  for (auto& slot : parkedBlocks[sizeClass - FirstCachedClass]) {
    void* empty = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(empty, block, std::memory_order_release, std::memory_order_relaxed)) {
      return true;
    }
  }
  unpoisonBytes(base, std::size_t{1} << sizeClass);
  return false;
}

__attribute__((destructor)) void releaseParked() {
  for (int c = FirstCachedClass; c <= LastCachedClass; ++c) {
    for (auto& slot : parkedBlocks[c - FirstCachedClass]) {
      if (void* block = slot.exchange(nullptr)) std::free(headerOf(unpark(block, c))->base);
    }
  }
}

void* allocateSmall(std::size_t bytes) {
  if (bytes > SIZE_MAX - 2 * BlockAlignment) return nullptr;
  // Plain malloc stays on the allocator's fast per-thread path, which aligned
  // allocation does not; the spectra allocate five blocks per transform.
  std::size_t total = bytes + BlockAlignment + sizeof(BlockHeader);
  const int sizeClass = cachedSizeClass(total);
  if (sizeClass >= 0) {
    total = std::size_t{1} << sizeClass;
    if (void* block = takeParked(sizeClass)) return handOut(block, bytes, static_cast<char*>(headerOf(block)->base) + total);
  }
  void* base = std::malloc(total);
  if (base == nullptr) return nullptr;
  void* block = reinterpret_cast<void*>(alignUp(reinterpret_cast<std::uintptr_t>(base) + sizeof(BlockHeader), BlockAlignment));
  *headerOf(block) = {base, 0, sizeClass, -1};
  return handOut(block, bytes, static_cast<char*>(base) + total);
}

// The usable bytes of a mapped block (the header page sits in front of them).
std::size_t spanOf(void* block) {
  return headerOf(block)->mapLength - static_cast<std::size_t>(static_cast<char*>(block) - static_cast<char*>(headerOf(block)->base));
}

// The whole mapping, header page included, is poisoned while the block is kept.
void poisonMapping(void* block) {
  poisonBytes(headerOf(block)->base, headerOf(block)->mapLength);
}

void unpoisonMapping(void* block) {
  unpoisonBytes(headerOf(block), sizeof(BlockHeader));
  unpoisonBytes(headerOf(block)->base, headerOf(block)->mapLength);
}

// The address range goes back to the system unpoisoned, since anyone may map it next.
void unmapBlock(void* block) {
  unpoisonMapping(block);
  const BlockHeader header = *headerOf(block);
  munmap(header.base, header.mapLength);
}

// Loading a recording frees large blocks and asks for blocks of the same sizes
// again at once; a fresh mapping pays a page fault per page on first touch,
// which costs far more than the work on the data. So a few recently freed
// mappings are kept, already backed by memory, and handed out again to a
// request that fits with little to spare. The cache is bounded in blocks and
// bytes, the oldest block going first; whatever does not fit is unmapped, so
// freed memory beyond the bound goes back to the system at once. A kept block
// is poisoned for the address checker, so a use after free is still reported;
// the cache therefore notes each block's span beside it rather than reading
// the header.
constexpr int CachedMappings = 4;
constexpr std::size_t CachedBytesLimit = std::size_t{1} << 30;

struct CachedMapping {
  void* block;
  std::size_t span;
};

struct MappingCache {
  std::mutex lock;
  CachedMapping blocks[CachedMappings] = {};  // blocks[0 … count), oldest first
  int count = 0;
  std::size_t bytes = 0;
};
MappingCache mappingCache;

// At most 1 GiB, and no more than an eighth of the machine's memory.
std::size_t cachedBytesLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return CachedBytesLimit;
  return std::min(CachedBytesLimit, static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(pageSize));
}

void dropCached(int index) {
  mappingCache.bytes -= mappingCache.blocks[index].span;
  for (int i = index + 1; i < mappingCache.count; ++i) mappingCache.blocks[i - 1] = mappingCache.blocks[i];
  mappingCache.blocks[--mappingCache.count] = {};
}

// The smallest cached block of at least span bytes and at most a quarter more.
void* takeCachedMapping(std::size_t span) {
  void* block = nullptr;
  {
    std::lock_guard<std::mutex> guard(mappingCache.lock);
    int best = -1;
    for (int i = 0; i < mappingCache.count; ++i) {
      const std::size_t have = mappingCache.blocks[i].span;
      if (have < span || have - span > span / 4) continue;
      if (best < 0 || have < mappingCache.blocks[best].span) best = i;
    }
    if (best < 0) return nullptr;
    block = mappingCache.blocks[best].block;
    dropCached(best);
  }
  unpoisonMapping(block);
  return block;
}

// Keeps a freed block, evicting the oldest ones to stay within the bounds.
// The evicted blocks (or the given one, when it alone exceeds the byte bound)
// are unmapped outside the lock.
void cacheMapping(void* block) {
  static_assert(CachedMappings > 0);
  const std::size_t span = spanOf(block);
  const std::size_t limit = cachedBytesLimit();
  if (span > limit) {
    unmapBlock(block);
    return;
  }
  // Poisoned before it is published: once cached, another thread may take it.
  poisonMapping(block);
  void* evicted[CachedMappings] = {};
  int evictedCount = 0;
  {
    std::lock_guard<std::mutex> guard(mappingCache.lock);
    while (mappingCache.count == CachedMappings || mappingCache.bytes + span > limit) {
      evicted[evictedCount++] = mappingCache.blocks[0].block;
      dropCached(0);
    }
    mappingCache.blocks[mappingCache.count++] = {block, span};
    mappingCache.bytes += span;
  }
  for (int i = 0; i < evictedCount; ++i) unmapBlock(evicted[i]);
}

__attribute__((destructor)) void releaseCachedMappings() {
  std::lock_guard<std::mutex> guard(mappingCache.lock);
  while (mappingCache.count > 0) {
    void* block = mappingCache.blocks[0].block;
    dropCached(0);
    unmapBlock(block);
  }
}

// Large blocks are mapped directly: 2 MiB-aligned so the kernel can back them
// with huge pages, which saves a page fault per 4 KiB on first touch. One
// ordinary page in front of the block holds the header.
void* allocateLarge(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t span = alignUp(bytes, HugePage);
  if (span < bytes || span > SIZE_MAX - HugePage) return nullptr;
  if (void* block = takeCachedMapping(span)) return handOut(block, bytes, static_cast<char*>(block) + spanOf(block));
  const std::size_t mapLength = span + HugePage;
  void* mapped = mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;

  char* const base = static_cast<char*>(mapped);
  char* const block = reinterpret_cast<char*>(alignUp(reinterpret_cast<std::uintptr_t>(base) + page, HugePage));
  char* const keep = block - page;
  char* const end = block + span;
  if (keep > base) munmap(base, static_cast<std::size_t>(keep - base));
  if (base + mapLength > end) munmap(end, static_cast<std::size_t>(base + mapLength - end));
  madvise(block, span, MADV_HUGEPAGE);
  *headerOf(block) = {keep, span + page, -1, -1};
  return handOut(block, bytes, end);
}

// The live file-backed blocks, where a signal handler can find them: a slot
// is free while its start is 0, and its end is set only after its start and
// cleared before it. `fault` is the block's first failure, for good; the lock
// serialises the calls that ask the kernel about the file's failed writes (it
// reports each failure once per open file, to whichever call asks first, and
// that call records it before the next one asks).
struct FileBlockSlot {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<int> fault{0};
  std::mutex checking;
};
constexpr int FileBlockSlots = 256;
FileBlockSlot fileBlocks[FileBlockSlots];

int claimSlot(char* start, std::size_t span) {
  for (int i = 0; i < FileBlockSlots; ++i) {
    std::uintptr_t free = 0;
    if (!fileBlocks[i].start.compare_exchange_strong(free, reinterpret_cast<std::uintptr_t>(start))) continue;
    fileBlocks[i].fault.store(0);
    fileBlocks[i].end.store(reinterpret_cast<std::uintptr_t>(start + span), std::memory_order_release);
    return i;
  }
  return -1;
}

void releaseSlot(int slot) {
  fileBlocks[slot].end.store(0);
  fileBlocks[slot].start.store(0, std::memory_order_release);
}

// Records `error` as the block's fault unless it has one; returns the fault.
int damage(FileBlockSlot& slot, int error) {
  int none = 0;
  slot.fault.compare_exchange_strong(none, error);
  return slot.fault.load();
}

// A page of a file mapping that the disk cannot read or write ends the process
// with SIGBUS. Within a live file-backed block, the handler maps a page of
// zeros over it instead, marks the block damaged, and returns, so the access
// is tried again and goes to that page. Any other SIGBUS goes where it went
// before the handler was installed.
struct sigaction busBefore;
std::uintptr_t pageBytes;

void passOnBusError(int signal, siginfo_t* info, void* context) {
  if (busBefore.sa_handler == SIG_DFL || busBefore.sa_handler == SIG_IGN) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &defaults, nullptr);
    raise(SIGBUS);  // delivered, and deadly, once the handler returns
  } else if (busBefore.sa_flags & SA_SIGINFO) {
    busBefore.sa_sigaction(signal, info, context);
  } else {
    busBefore.sa_handler(signal);
  }
}

// The live file-backed block that holds `address`, or null.
FileBlockSlot* fileBlockAt(std::uintptr_t address) {
  for (FileBlockSlot& slot : fileBlocks) {
    const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
    if (start != 0 && start <= address && address < slot.end.load(std::memory_order_acquire)) return &slot;
  }
  return nullptr;
}

void onBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  FileBlockSlot* const slot = info->si_code > 0 ? fileBlockAt(address) : nullptr;  // > 0: a fault, not a kill
  void* const page = reinterpret_cast<void*>(address & ~(pageBytes - 1));
  if (slot != nullptr &&
      mmap(page, pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
    damage(*slot, EIO);
  } else {
    passOnBusError(signal, info, context);
  }
  errno = savedErrno;
}

// Installed once, with the first file-backed block. The library then stays
// loaded for good, since the handler and the slots must outlive any unload.
std::once_flag busHandlerInstalled;

void installBusHandler() {
  std::call_once(busHandlerInstalled, [] {
    pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&onBusError), &self) != 0 && self.dli_fname != nullptr)
      dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, nullptr, &busBefore);
    sigaction(SIGBUS, &action, nullptr);
  });
}

// On a file system that copies on write, the reservation covers only the
// first write of each page: rewriting one needs fresh space, and on a full
// disk the write faults. Such a file is exempted from copying on write, which
// is only possible while it is empty; where that does not hold the block is
// refused. Elsewhere the request is harmless, and so is its refusal.
bool copiesOnWrite(int file) {
  constexpr long BcachefsMagic = 0xca451a4e, ZfsMagic = 0x2fc12fc1;
  struct statfs info {};
  if (fstatfs(file, &info) != 0) return false;
  return info.f_type == BTRFS_SUPER_MAGIC || info.f_type == BcachefsMagic || info.f_type == ZfsMagic;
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

// A block whose pages live in an unnamed file in `folder`, shared with it so
// that written pages can go to disk and leave memory. The file has no name
// from the start, so nothing is left behind however the process ends. Its
// whole size is reserved before the block is handed out: a full disk fails
// here, never as a fault on some later write. One anonymous page in front of
// the block holds the header, as for the large blocks.
void* allocateInFolder(std::size_t bytes, const char* folder) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t span = alignUp(bytes, page);
  if (span < bytes || span > SIZE_MAX - page || span > static_cast<std::size_t>(INT64_MAX)) {
    errno = ENOMEM;
    return nullptr;
  }
  installBusHandler();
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
  if (error == 0 && (slot = claimSlot(base + page, span)) < 0) error = EMFILE;
  if (error != 0) {
    if (base != nullptr) munmap(base, page + span);
    close(file);
    errno = error;
    return nullptr;
  }
  char* const block = base + page;
  *headerOf(block) = {base, page + span, -1, file, slot};
  return handOut(block, bytes, block + span);
}

// Never kept: the file's disk space is free the moment the block is. Only the
// slack past the request, all within the last page, was ever poisoned; the
// address checker would write shadow for the whole block if asked to unpoison
// it all, an eighth of its size in fresh memory. The block leaves the live
// ones before its pages go, so a fault there is no longer taken for its own.
void releaseFileBlock(void* block) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const BlockHeader header = *headerOf(block);
  unpoisonBytes(static_cast<char*>(block) + spanOf(block) - page, page);
  releaseSlot(header.slot);
  munmap(header.base, header.mapLength);
  close(header.file);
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

}  // namespace

void* coreMallocInFolder(std::size_t bytes, const char* folder) {
  if (bytes == 0 || folder == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return allocateInFolder(bytes, folder);
}

int coreWriteBack(const void* block, std::int64_t fromByte, std::int64_t bytes, bool wait) {
  if (block == nullptr) return 0;
  const BlockHeader header = *headerOf(const_cast<void*>(block));
  if (header.file < 0) return 0;
  FileBlockSlot& slot = fileBlocks[header.slot];
  char* const start = static_cast<char*>(const_cast<void*>(block));
  const auto span = static_cast<std::int64_t>(spanOf(start));
  fromByte = std::clamp<std::int64_t>(fromByte, 0, span);
  bytes = std::clamp<std::int64_t>(bytes, 0, span - fromByte);
  if (bytes == 0) return slot.fault.load();
  if (!wait) {
    if (sync_file_range(header.file, fromByte, bytes, SYNC_FILE_RANGE_WRITE) != 0) return damage(slot, errno);
    return slot.fault.load();
  }
  {
    // A failed write leaves its pages clean, and the file reads back zeros
    // where they were: once the block has failed, no page of it is let go,
    // since the failure the kernel reported need not be of this range.
    std::lock_guard<std::mutex> guard(slot.checking);
    if (sync_file_range(header.file, fromByte, bytes,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
      return damage(slot, errno);
    if (const int fault = slot.fault.load()) return fault;
  }
  // The range is clean now. Its pages are still mapped, and the page cache
  // keeps a mapped page: they leave the process's page table first, then the
  // cache. Rounded inwards, so a neighbour's page is left alone.
  const PageRange pages = wholePagesOf(start, fromByte, bytes);
  if (pages.length == 0) return 0;
  madvise(pages.start, pages.length, MADV_DONTNEED);
  posix_fadvise(header.file, pages.start - start, static_cast<off_t>(pages.length), POSIX_FADV_DONTNEED);
  return 0;
}

int coreFlushBlock(const void* block) {
  if (block == nullptr) return 0;
  const BlockHeader header = *headerOf(const_cast<void*>(block));
  if (header.file < 0) return 0;
  FileBlockSlot& slot = fileBlocks[header.slot];
  std::lock_guard<std::mutex> guard(slot.checking);
  if (fdatasync(header.file) != 0) return damage(slot, errno);
  return slot.fault.load();
}

int coreBlockFault(const void* block) {
  if (block == nullptr) return 0;
  const BlockHeader header = *headerOf(const_cast<void*>(block));
  return header.file < 0 ? 0 : fileBlocks[header.slot].fault.load();
}

namespace {

// Copies between a block's bytes [fromByte, fromByte + count) and `bytes`
// (toBlock: into the block). A file-backed block goes through its file with
// pread/pwrite in whole calls, never through page faults on the mapping, which
// sees the same pages; a failure damages the block. Any other block is copied
// in memory.
int transfer(void* block, std::int64_t fromByte, void* bytes, std::int64_t count, bool toBlock) {
  if (block == nullptr || count <= 0 || fromByte < 0) return count < 0 || fromByte < 0 ? EINVAL : 0;
  const BlockHeader header = *headerOf(block);
  char* const at = static_cast<char*>(block) + fromByte;
  if (header.file < 0) {
    if (toBlock)
      std::memcpy(at, bytes, static_cast<std::size_t>(count));
    else
      std::memcpy(bytes, at, static_cast<std::size_t>(count));
    return 0;
  }
  if (fromByte > static_cast<std::int64_t>(spanOf(block)) - count) return EINVAL;
  char* data = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t done = toBlock ? pwrite(header.file, data, static_cast<std::size_t>(count), fromByte)
                                 : pread(header.file, data, static_cast<std::size_t>(count), fromByte);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return damage(fileBlocks[header.slot], done < 0 ? errno : EIO);
    data += done;
    fromByte += done;
    count -= done;
  }
  return 0;
}

}  // namespace

int coreWriteAt(void* block, std::int64_t fromByte, const void* bytes, std::int64_t count) {
  return transfer(block, fromByte, const_cast<void*>(bytes), count, true);
}

int coreReadAt(const void* block, std::int64_t fromByte, void* bytes, std::int64_t count) {
  return transfer(const_cast<void*>(block), fromByte, bytes, count, false);
}

void* coreMalloc(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes >= HugePage) return allocateLarge(bytes);
  return allocateSmall(bytes);
}

void coreFree(void* block) {
  if (block == nullptr) return;
  const BlockHeader header = *headerOf(block);
  if (header.file >= 0) {
    releaseFileBlock(block);
    return;
  }
  if (header.mapLength != 0) {
    cacheMapping(block);
    return;
  }
  if (header.sizeClass >= 0 && park(block, header.sizeClass)) return;
  std::free(header.base);
}

void coreLock() { mpCriticalEnter(); }

void coreUnlock() { mpCriticalLeave(); }

int coreThreadCount() { return mpGetMaxThreads(); }
