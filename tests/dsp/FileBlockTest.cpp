// Blocks whose pages live in an unnamed file on disk: their space is taken
// and given back at once, no file is ever seen, a refusal says why and leaves
// nothing, and writing back as a fill goes keeps a memory group's use low.
#include "DspTestSupport.h"
#include "FileBlockSupport.h"
#include "MemoryGroup.h"
#include "ProcessStatus.h"

#include <sys/mman.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <numeric>

using namespace IPPDynamic;
namespace fs = std::filesystem;

namespace {

using FileBlock = LibraryTest;

struct statvfs spaceOf(const std::string& folder) {
  struct statvfs info {};
  ::statvfs(folder.c_str(), &info);
  return info;
}

std::int64_t freeBytes(const std::string& folder) {
  return std::int64_t(spaceOf(folder).f_bavail) * std::int64_t(spaceOf(folder).f_frsize);
}

// How many bytes of [p, p + bytes) are in memory.
std::int64_t residentBytes(const void* p, std::int64_t bytes) {
  std::vector<unsigned char> pages(static_cast<std::size_t>((bytes + 4095) / 4096));
  ::mincore(const_cast<void*>(p), static_cast<std::size_t>(bytes), pages.data());
  return std::count_if(pages.begin(), pages.end(), [](unsigned char page) { return page & 1; }) * 4096;
}

}  // namespace

// On a disk of its own, so that nothing else moves its free space: the block
// takes what was asked, rounded to a page, and gives it and its file back.
TEST_F(FileBlock, TakesItsDiskSpaceAtOnceShowsNoFileKeepsItsValuesAndGivesTheSpaceBack) {
  ScratchVolumes volumes;
  if (const std::string why = volumes.mountImage("disk", "disk.img", 160 * MiB, "mkfs.ext4 -q -b 4096"); !why.empty())
    GTEST_SKIP() << why;
  const std::string folder = volumes.path("disk/cache");
  fs::create_directory(folder);
  constexpr std::int64_t Bytes = 64 * MiB + 8;
  const std::int64_t before = freeBytes(folder), files = openFiles();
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
  EXPECT_EQ(IIPP_FlushBlock(block), 0);
  EXPECT_EQ(IIPP_BlockFault(block), 0);

  IIPP_Free(block);
  EXPECT_EQ(freeBytes(folder), before);
  EXPECT_EQ(openFiles(), files) << "the freed block's file is still open";
  EXPECT_TRUE(fs::is_empty(folder));
}

// Every refusal: null, errno saying why, and no file, mapping or descriptor left.
TEST_F(FileBlock, RefusalsGiveNullWithTheReasonAndLeaveNothing) {
  const DiskFolder folder;
  ScratchVolumes volumes;
  const std::string small = volumes.path("small"), mountError = volumes.mountTmpfs("small", "4m");
  struct Case {
    std::string folder;
    int len;
    int error;
  };
  std::vector<Case> cases = {{folder.path + "/absent", 1000, ENOENT}, {"/proc/self/status", 1000, ENOTDIR},
                             {folder.path, 0, EINVAL}};
  if (mountError.empty()) cases.push_back({small, int(8 * MiB / 8), ENOSPC});  // larger than its file system
  const std::int64_t files = openFiles();
  for (const Case& c : cases) {
    const auto mapped = statusBytes("VmSize:");
    errno = 0;
    EXPECT_EQ(IIPP_MallocDoubleInFolder(c.len, c.folder.c_str()), nullptr) << c.folder;
    EXPECT_EQ(errno, c.error) << c.folder << ": " << std::strerror(errno);
    EXPECT_EQ(statusBytes("VmSize:"), mapped) << c.folder;
    EXPECT_EQ(openFiles(), files) << c.folder;
  }
  if (!mountError.empty()) GTEST_SKIP() << "no small file system: " << mountError;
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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!MemoryGroup::join(group.procs().c_str())) ::_exit(3);
    double* block = IIPP_MallocDoubleInFolder(static_cast<int>(Bytes / 8), folder.path.c_str());
    if (block == nullptr) ::_exit(4);
    for (std::int64_t from = 0; from < Bytes; from += Step) {
      for (std::int64_t i = from / 8; i < (from + Step) / 8; ++i) block[i] = static_cast<double>(i);
      IIPP_WriteBack(block, from, Step, 0);
      if (from >= Step) IIPP_WriteBack(block, from - Step, Step, 1);
    }
    IIPP_WriteBack(block, Bytes - Step, Step, 1);
    for (const std::int64_t i : {std::int64_t{0}, Bytes / 24, Bytes / 16 + 7, Bytes / 8 - 1})
      if (block[i] != static_cast<double>(i)) ::_exit(5);
    IIPP_Free(block);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::printf("memory group's peak: %llu MiB of 256\n", static_cast<unsigned long long>(group.peak() / MiB));
  EXPECT_LT(group.peak(), Limit / 2);
}
