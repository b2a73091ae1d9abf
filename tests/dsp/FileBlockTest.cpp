// Blocks whose pages live in an unnamed file on disk: their space is taken
// and given back at once, no file is ever seen, a refusal says why and leaves
// nothing, writing back as a fill goes keeps a memory group's use low, and a
// disk that fails a block damages only that block, never the process. The
// file systems are the tests' own: small images and tmpfs, mounted as root.
#include "DspTestSupport.h"
#include "MemoryGroup.h"
#include "ProcessStatus.h"
#include "ScratchMounts.h"
#include "dsplib/BusErrors.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <thread>

using namespace IPPDynamic;
namespace fs = std::filesystem;

namespace {

using FileBlock = LibraryTest;

constexpr std::int64_t MiB = std::int64_t{1} << 20;

struct statvfs spaceOf(const std::string& folder) {
  struct statvfs info {};
  ::statvfs(folder.c_str(), &info);
  return info;
}

// How many bytes of [p, p + bytes) are in memory.
std::int64_t residentBytes(const void* p, std::int64_t bytes) {
  std::vector<unsigned char> pages(static_cast<std::size_t>((bytes + 4095) / 4096));
  ::mincore(const_cast<void*>(p), static_cast<std::size_t>(bytes), pages.data());
  return std::count_if(pages.begin(), pages.end(), [](unsigned char page) { return page & 1; }) * 4096;
}

// The descriptor of the first open file in `folder`, or -1.
int fileIn(const std::string& folder) {
  const std::vector<int> fds = openFilesIn(folder);
  return fds.empty() ? -1 : fds.front();
}

// Whether block[i] == i + salt for every i < count.
bool holds(const double* block, std::int64_t count, double salt) {
  for (std::int64_t i = 0; i < count; ++i)
    if (block[i] != static_cast<double>(i) + salt) return false;
  return true;
}

}  // namespace

// On a disk of its own, so that nothing else moves its free space.
TEST_F(FileBlock, TakesItsDiskSpaceAtOnceShowsNoFileKeepsItsValuesAndGivesTheSpaceBack) {
  const DiskFolder root;
  ScratchMounts mounts;
  const std::string folder = root.path + "/disk/cache";
  if (!mounts.Image("ext4", root.path + "/disk.img", 160 * MiB, root.path + "/disk", "-q -b 4096"))
    GTEST_SKIP() << mounts.why();
  fs::create_directory(folder);
  constexpr std::int64_t Bytes = 64 * MiB + 8;  // reserved as 64 MiB and a page
  const double before = freeBytes(folder);
  const std::int64_t files = openDescriptors();
  double* block = IIPP_MallocDoubleInFolder(static_cast<int>(Bytes / 8), folder.c_str());
  ASSERT_NE(block, nullptr) << std::strerror(errno);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  EXPECT_EQ(before - freeBytes(folder), 64 * MiB + 4096);
  EXPECT_TRUE(fs::is_empty(folder));

  for (std::int64_t i = 0; i < Bytes / 8; i += 512) block[i] = static_cast<double>(i);
  EXPECT_EQ(IIPP_WriteBack(block, 0, Bytes, 1), 0);
  EXPECT_LT(residentBytes(block, Bytes), 16 * MiB) << "the written pages stayed in memory";
  bool kept = true;
  for (std::int64_t i = 0; i < Bytes / 8; i += 512) kept = kept && block[i] == static_cast<double>(i);
  EXPECT_TRUE(kept) << "values changed on their way to disk and back";
  EXPECT_EQ(IIPP_FlushBlock(block) + IIPP_BlockFault(block), 0);

  IIPP_Free(block);
  EXPECT_EQ(freeBytes(folder), before);
  EXPECT_EQ(openDescriptors(), files) << "the freed block's file is still open";
  EXPECT_TRUE(fs::is_empty(folder));
}

// Every refusal: null, errno saying why, and no file, mapping or descriptor left.
TEST_F(FileBlock, RefusalsGiveNullWithTheReasonAndLeaveNothing) {
  const DiskFolder folder;
  ScratchMounts mounts;
  const std::string small = folder.path + "/small";
  struct Case {
    std::string folder;
    int len, error;
  };
  std::vector<Case> cases = {{folder.path + "/absent", 1000, ENOENT}, {"/proc/self/status", 1000, ENOTDIR},
                             {folder.path, 0, EINVAL}};
  if (mounts.Tmpfs(small, "4m")) cases.push_back({small, int(8 * MiB / 8), ENOSPC});  // larger than its file system
  // A compressed folder's files are compressed, and a compressed file cannot stop copying on write.
  const std::string compressed = folder.path + "/cow";
  if (mounts.Image("btrfs", compressed + ".img", 128 * MiB, compressed, "-q") && mounts.Run("chattr +c " + compressed))
    cases.push_back({compressed, 1000, EMEDIUMTYPE});
  // A first refusal, not counted: the address checker maps its own bookkeeping
  // on the first calls through its interceptors.
  IIPP_MallocDoubleInFolder(1000, cases[0].folder.c_str());
  const std::int64_t files = openDescriptors();
  for (const Case& c : cases) {
    const auto mapped = statusBytes("VmSize:");
    errno = 0;
    EXPECT_EQ(IIPP_MallocDoubleInFolder(c.len, c.folder.c_str()), nullptr) << c.folder;
    EXPECT_EQ(errno, c.error) << c.folder << ": " << std::strerror(errno);
    EXPECT_EQ(statusBytes("VmSize:"), mapped) << c.folder;
    EXPECT_EQ(openDescriptors(), files) << c.folder;
  }
  if (!mounts.why().empty()) GTEST_SKIP() << "no small file system can be mounted: " << mounts.why();
  EXPECT_TRUE(fs::is_empty(small) && spaceOf(small).f_bfree == spaceOf(small).f_blocks) << "something was left";
}

TEST_F(FileBlock, WriteBackLeavesAMemoryBlockAsItIs) {
  for (const int len : {100, int(4 * MiB / 8)}) {
    const IppBuffer<double> block(IIPP_MallocDouble(len));
    std::iota(block.get(), block.get() + len, 0.5);
    for (const int wait : {0, 1}) EXPECT_EQ(IIPP_WriteBack(block.get(), 0, std::int64_t{len} * 8, wait), 0);
    EXPECT_EQ(IIPP_FlushBlock(block.get()) + IIPP_BlockFault(block.get()), 0);
    EXPECT_TRUE(block[0] == 0.5 && block[len / 2] == len / 2 + 0.5 && block[len - 1] == len - 0.5) << len;
  }
}

// Writes and reads through the file land where the mapping sees them, on a
// file-backed block as on a memory one; a range past the block is refused.
TEST_F(FileBlock, WritesAndReadsAtAnOffsetMeetTheMappedValues) {
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
  constexpr int len = 3 << 18;  // 6 MiB of doubles, not a whole number of huge pages
  const IppBuffer<double> onDisk(IIPP_MallocDoubleInFolder(len, folder.path.c_str()));
  const IppBuffer<double> inMemory(IIPP_MallocDouble(len));
  std::vector<double> values(len / 3), back(len / 3 + 1, -1.0);
  std::iota(values.begin(), values.end(), 0.25);
  for (double* block : {onDisk.get(), inMemory.get()}) {
    std::fill(block, block + len, 7.0);
    EXPECT_EQ(IIPP_WriteAt(block, 8 * (len / 3 + 1), values.data(), 8 * std::int64_t(values.size())), 0);
    EXPECT_TRUE(block[len / 3] == 7.0 && block[len / 3 + 1] == 0.25 && block[2 * (len / 3)] == len / 3 - 0.75 &&
                block[2 * (len / 3) + 1] == 7.0);
    EXPECT_EQ(IIPP_ReadAt(block, 8 * (len / 3), back.data(), 8 * std::int64_t(back.size())), 0);
    EXPECT_TRUE(back[0] == 7.0 && back[1] == 0.25 && back.back() == len / 3 - 0.75);
    EXPECT_EQ(IIPP_BlockFault(block), 0);
  }
  EXPECT_EQ(IIPP_WriteAt(onDisk.get(), 8 * std::int64_t(len - 1), values.data(), 16 + 4096), EINVAL);
}

// A child in a memory group of 256 MiB fills a block of 1 GiB front to back,
// writing back behind itself: every 16 MiB it starts writing the 16 MiB just
// filled and waits for the 16 MiB before them. It must live, and the group's
// use stay far below its limit (without the write-back it reaches the limit).
TEST_F(FileBlock, FillingAGibibyteInASmallMemoryGroupWithWriteBackSurvives) {
  constexpr std::int64_t Limit = 256 * MiB, Bytes = 1024 * MiB, Step = 16 * MiB;
  const MemoryGroup group("tembrix-file-block", Limit);
  if (!group.why().empty()) GTEST_SKIP() << group.why();
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
  if (const std::string why = lackOfSpace(folder.path, Bytes); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(inChild([&]() -> std::string {
    double* block = IIPP_MallocDoubleInFolder(static_cast<int>(Bytes / 8), folder.path.c_str());
    if (block == nullptr) return "no block";
    for (std::int64_t from = 0; from < Bytes; from += Step) {
      for (std::int64_t i = from / 8; i < (from + Step) / 8; ++i) block[i] = static_cast<double>(i);
      IIPP_WriteBack(block, from, Step, 0);
      if (from >= Step) IIPP_WriteBack(block, from - Step, Step, 1);
    }
    IIPP_WriteBack(block, Bytes - Step, Step, 1);
    for (const std::int64_t i : {std::int64_t{0}, Bytes / 24, Bytes / 16 + 7, Bytes / 8 - 1})
      if (block[i] != static_cast<double>(i)) return "values lost";
    IIPP_Free(block);
    return "";
  }, &group), Survived);
  std::printf("memory group's peak: %llu MiB of 256\n", static_cast<unsigned long long>(group.peak() / MiB));
  EXPECT_LT(group.peak(), Limit / 2);
}

// An ext4 image on a loop device whose own file lies on a small tmpfs, which
// is filled after the first 8 MiB: every later write to the device fails.
// (Filled at once, since a write the tmpfs takes only in part counts as done.)
TEST_F(FileBlock, FailedWritesAreReportedAndTheirPagesKeepTheValues) {
  const DiskFolder root;
  ScratchMounts mounts;
  const std::string small = root.path + "/small", disk = small + "/disk";
  if (!mounts.DiskOnTmpfs(small, disk)) GTEST_SKIP() << mounts.why();
  EXPECT_EQ(inChild([&]() -> std::string {
    constexpr std::int64_t Count = 32 * MiB / 8, Step = MiB / 8;
    double* block = IIPP_MallocDoubleInFolder(int(Count), disk.c_str());
    int written = 0;
    for (std::int64_t from = 0; block != nullptr && from < Count; from += Step) {
      if (from == 8 * Step && !fillUp(small)) return "the tmpfs did not fill up";
      for (std::int64_t i = from; i < from + Step; ++i) block[i] = static_cast<double>(i) + 0.5;
      if (const int error = IIPP_WriteBack(block, from * 8, Step * 8, 1)) written = error;
    }
    if (written == 0 || IIPP_FlushBlock(block) == 0 || IIPP_BlockFault(block) == 0) return "no failure reported";
    return holds(block, Count, 0.5) ? "" : "values lost";
  }), Survived);
}

// A sound block left alone while its disk fails under it: its file system
// turns read-only (ext4 aborting its journal), or the kernel's own write-back
// of pages changed later fails (the loop device's image has no room left).
// The next question about its fault tells, without a flush or a write by the
// block's owner.
TEST_F(FileBlock, ADiskThatFailsUnderAnIdleBlockIsToldAtTheNextQuestion) {
  const DiskFolder root;
  ScratchMounts mounts;
  const std::string journal = root.path + "/journal", small = root.path + "/small", disk = small + "/disk";
  if (!mounts.Image("ext4", root.path + "/journal.img", 64 * MiB, journal, "-q") || !mounts.DiskOnTmpfs(small, disk))
    GTEST_SKIP() << mounts.why();
  struct Case {
    std::string folder, fail;
    int fault;
  } cases[] = {{journal, "mount -o remount,abort " + journal, EROFS},
               {disk, "true", ENOSPC}};
  for (const Case& c : cases) {
    EXPECT_EQ(inChild([&]() -> std::string {
      constexpr std::int64_t Count = 4 * MiB / 8;
      double* block = IIPP_MallocDoubleInFolder(int(Count), c.folder.c_str());
      if (block == nullptr || IIPP_FlushBlock(block) != 0 || IIPP_BlockFault(block) != 0) return "no sound block";
      if (c.folder == disk && !fillUp(small)) return "the tmpfs did not fill up";
      if (std::system(c.fail.c_str()) != 0) return "cannot fail the disk: " + c.fail;
      for (std::int64_t i = 0; i < Count; i += 512) block[i] = -1;  // pages the disk has no room for
      std::system(("sync -f " + c.folder + " 2>/dev/null").c_str());  // the kernel writes them back
      const int fault = IIPP_BlockFault(block);
      return fault == c.fault ? "" : "fault " + std::to_string(fault);
    }), Survived) << c.folder;
  }
}

// A block written and flushed, then the rest of a btrfs filled, then every
// page of the block rewritten: the rewrites stay in place and need no space.
TEST_F(FileBlock, RewritingABlockOnAFullCopyOnWriteDiskNeedsNoSpace) {
  const DiskFolder root;
  ScratchMounts mounts;
  const std::string folder = root.path + "/cow";
  if (!mounts.Image("btrfs", folder + ".img", 128 * MiB, folder, "-q")) GTEST_SKIP() << mounts.why();
  EXPECT_EQ(inChild([&]() -> std::string {
    constexpr std::int64_t Count = MiB / 8;  // a page fault on a full btrfs takes milliseconds
    double* block = IIPP_MallocDoubleInFolder(int(Count), folder.c_str());
    int flags = 0;
    if (block == nullptr || ::ioctl(fileIn(folder), FS_IOC_GETFLAGS, &flags) != 0) return "no block";
    for (std::int64_t i = 0; i < Count; ++i) block[i] = static_cast<double>(i) + 0.25;
    IIPP_WriteBack(block, 0, Count * 8, 1);
    if (IIPP_FlushBlock(block) != 0 || !fillUp(folder)) return "the disk did not fill up";
    for (std::int64_t i = 0; i < Count; ++i) block[i] = static_cast<double>(i) + 0.75;
    if (IIPP_WriteBack(block, 0, Count * 8, 1) != 0 || IIPP_FlushBlock(block) != 0) return "damaged";
    if ((flags & FS_NOCOW_FL) == 0) return "the file copies on write";
    return holds(block, Count, 0.75) ? "" : "values lost";
  }), Survived);
}

// The file behind one block is cut to nothing, so that touching its pages
// faults as a failing disk would: that block reads zeros and is damaged, the
// others go on as before. Writes and reads on it keep to what it shows and
// report the damage; a new block in its place starts undamaged.
TEST_F(FileBlock, APageTheDiskCannotGiveReadsZerosAndDamagesOnlyItsBlock) {
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
  EXPECT_EQ(inChild([&]() -> std::string {
    constexpr int Count = 4096;
    double* cut = IIPP_MallocDoubleInFolder(Count, folder.path.c_str());
    const int cutFile = fileIn(folder.path);
    double* other = IIPP_MallocDoubleInFolder(Count, folder.path.c_str());
    double* memory = IIPP_MallocDouble(Count);
    for (int i = 0; i < Count; ++i) cut[i] = other[i] = memory[i] = i + 0.5;
    if (::ftruncate(cutFile, 0) != 0) return "cannot cut the file";
    const double first = cut[0], last = cut[Count - 1];
    cut[1] = 2.0;
    if (first != 0 || last != 0 || cut[1] != 2.0) return "the cut block reads what the disk cannot have";
    if (IIPP_BlockFault(cut) != EIO || IIPP_FlushBlock(cut) != EIO || IIPP_FlushBlock(other) != 0)
      return "the fault is not the cut block's";
    const double marker = 6.25;
    double back = 0;
    if (IIPP_WriteAt(cut, 16, &marker, 8) != EIO || cut[2] != marker || IIPP_ReadAt(cut, 16, &back, 8) != EIO ||
        back != marker || IIPP_WriteBack(cut, 0, Count * 8, 1) != EIO)
      return "calls on the damaged block do not say so, or miss what it shows";
    IIPP_Free(cut);
    if (IIPP_BlockFault(IIPP_MallocDoubleInFolder(Count, folder.path.c_str())) != 0) return "a new block starts damaged";
    return holds(other, Count, 0.5) && holds(memory, Count, 0.5) ? "" : "values lost";
  }), Survived);
}

// A SIGBUS that is no block's goes where it went before the first block was
// made: by default (under the address checker, to its handler, which exits)
// it ends the process; ignored, one sent by a process is ignored, while a
// fault still ends the process, as it would have without any handler.
TEST_F(FileBlock, ASigbusOutsideEveryBlockGoesWhereItWentBefore) {
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
#if defined(__SANITIZE_ADDRESS__)
  const int byDefault = -1;
#else
  const int byDefault = SIGBUS;
#endif
  struct Case {
    bool ignored, sent;
    int end;
  };
  for (const Case c : {Case{false, false, byDefault}, Case{false, true, byDefault}, Case{true, true, 0},
                       Case{true, false, SIGBUS}}) {
    EXPECT_EQ(inChild([&]() -> std::string {
      if (c.ignored) ::signal(SIGBUS, SIG_IGN);
      IIPP_Free(IIPP_MallocDoubleInFolder(512, folder.path.c_str()));
      if (c.sent) return std::to_string(::kill(::getpid(), SIGBUS));
      const auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(tmpfile()), 0));
      return std::to_string(page[0]);
    }).second, c.end) << "ignored " << c.ignored << ", sent " << c.sent;
  }
}

// The handler's own interface, compiled into the tests, with a hook that holds
// the handler at work on a page of a file cut to nothing: forgetting the range
// waits until the handler is done, so its zeros never land on what is mapped
// there after the range.
TEST(BusErrors, ForgettingARangeWaitsForTheHandlerAtWorkOnIt) {
  EXPECT_EQ(inChild([]() -> std::string {
    static std::atomic<int> handler{0};  // 1 while the hook holds the handler, 2 to let it go
    auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(tmpfile()), 0));
    const int range = BusErrors::watch(const_cast<char*>(page), 4096, [](int) {
      for (handler = 1; handler == 1;) {}
    });
    std::thread reader([page] { static_cast<void>(page[0]); });
    while (handler != 1) {}
    std::atomic<bool> forgotten{false};
    std::thread forgetter([&] {
      BusErrors::forget(range);
      forgotten = true;
    });
    ::usleep(50'000);
    const bool early = forgotten;
    handler = 2;
    forgetter.join();
    reader.join();
    return early ? "forgotten while the handler was at work on it" : "";
  }), Survived);
}

// Two threads meet a page the disk cannot give at once (drawing and playback
// reading one recording): while the first one's handler turns the range to
// zeros, the second one's fault waits for it and then reads zeros too; it is
// not passed on, which would end the process.
TEST(BusErrors, ASecondFaultWhileTheFirstIsTakenWaitsForIt) {
  EXPECT_EQ(inChild([]() -> std::string {
    static std::atomic<int> handler{0};  // 1 while the hook holds the first handler, 2 to let it go
    auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(tmpfile()), 0));
    BusErrors::watch(const_cast<char*>(page), 4096, [](int) {
      for (handler = 1; handler == 1;) {}
    });
    char seen[2] = {1, 1};
    std::thread first([&] { seen[0] = page[0]; });
    while (handler != 1) {}
    std::thread second([&] { seen[1] = page[1]; });
    ::usleep(50'000);  // the second thread faults meanwhile
    handler = 2;
    first.join();
    second.join();
    return seen[0] == 0 && seen[1] == 0 ? "" : "not zeros";
  }), Survived);
}

// A 600 MiB block whose file was cut, read every other page: some 77,000
// pages the disk cannot give, more than the mappings a process may have. The
// block reads zeros and is damaged, and the process lives on.
TEST_F(FileBlock, ADamagedBlockReadAllOverReadsZerosAndTheProcessLives) {
  constexpr std::int64_t Bytes = 600 * MiB;
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
  if (const std::string why = lackOfSpace(folder.path, Bytes + 64 * MiB); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(inChild([&]() -> std::string {
    const double* block = IIPP_MallocDoubleInFolder(int(Bytes / 8), folder.path.c_str());
    if (block == nullptr || ::ftruncate(fileIn(folder.path), 0) != 0) return "no block to cut";
    double sum = 0;
    for (std::int64_t i = 0; i < Bytes / 8; i += 1024) sum += block[i];
    return sum == 0 && IIPP_BlockFault(block) == EIO ? "" : "the block reads what the disk cannot have";
  }), Survived);
}

// One pwrite or pread moves at most 0x7ffff000 bytes: a write of more than
// 2 GiB is short at first and must be carried on to its last byte. The source
// is never touched but for its last bytes, so it reads from one zero page.
TEST_F(FileBlock, AWriteOfMoreThanTwoGibibytesReachesItsLastByte) {
  constexpr std::int64_t Bytes = 2048 * MiB + 64 * 1024;
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
  if (const std::string why = lackOfSpace(folder.path, Bytes + 64 * MiB); !why.empty()) GTEST_SKIP() << why;
  auto* source = static_cast<char*>(::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  std::strcpy(source + Bytes - 16, "the last bytes");
  const IppBuffer<double> block(IIPP_MallocDoubleInFolder(int(Bytes / 8), folder.path.c_str()));
  char back[16] = {};
  EXPECT_EQ(IIPP_WriteAt(block.get(), 0, source, Bytes), 0);
  EXPECT_EQ(IIPP_ReadAt(block.get(), Bytes - 16, back, 16), 0);
  EXPECT_STREQ(back, "the last bytes");
  ::munmap(source, Bytes);
}
