// Blocks whose pages live in an unnamed file on disk: their space is taken
// and given back at once, no file is ever seen, a refusal says why and leaves
// nothing, and writing back as a fill goes keeps a memory group's use low.
#include "DspTestSupport.h"
#include "MemoryGroup.h"
#include "ProcessStatus.h"

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace IPPDynamic;
namespace fs = std::filesystem;

namespace {

using FileBlock = LibraryTest;

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// A fresh folder under /var/tmp, removed at the end; `why` is set when that
// is a memory-backed file system, where nothing would ever go to disk.
struct DiskFolder {
  DiskFolder() {
    char name[] = "/var/tmp/tembrix-file-block-XXXXXX";
    if (::mkdtemp(name) == nullptr) {
      why = std::string("no folder in /var/tmp: ") + std::strerror(errno);
      return;
    }
    path = name;
    struct statfs info {};
    if (::statfs(name, &info) == 0 && info.f_type == TMPFS_MAGIC) why = "/var/tmp is in memory";
  }
  ~DiskFolder() {
    if (!path.empty()) fs::remove_all(path);
  }
  bool empty() const { return fs::is_empty(path); }
  std::int64_t freeBytes() const {
    struct statvfs info {};
    ::statvfs(path.c_str(), &info);
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
  }
  std::string path;
  std::string why;
};

// How many of the bytes [p, p + bytes) are in memory, in the page cache or not.
std::int64_t residentBytes(const void* p, std::int64_t bytes) {
  std::vector<unsigned char> pages(static_cast<std::size_t>(bytes / 4096));
  ::mincore(const_cast<void*>(p), static_cast<std::size_t>(bytes), pages.data());
  std::int64_t count = 0;
  for (unsigned char page : pages) count += page & 1;
  return count * 4096;
}

std::int64_t openFiles() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

}  // namespace

TEST_F(FileBlock, TakesItsDiskSpaceAtOnceShowsNoFileKeepsItsValuesAndGivesTheSpaceBack) {
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
  constexpr std::int64_t Bytes = 256 * MiB;
  constexpr std::int64_t Slack = 24 * MiB;  // what other processes write to the same disk meanwhile
  const std::int64_t before = folder.freeBytes();
  double* block = IIPP_MallocDoubleInFolder(static_cast<int>(Bytes / 8), folder.path.c_str());
  ASSERT_NE(block, nullptr) << std::strerror(errno);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  EXPECT_NEAR(static_cast<double>(before - folder.freeBytes()), Bytes, Slack);
  EXPECT_TRUE(folder.empty());

  for (std::int64_t i = 0; i < Bytes / 8; i += 512) block[i] = static_cast<double>(i);
  IIPP_WriteBack(block, 0, Bytes, 1);
  EXPECT_LT(residentBytes(block, Bytes), 16 * MiB) << "the written pages stayed in memory";
  bool kept = true;
  for (std::int64_t i = 0; i < Bytes / 8; i += 512) kept = kept && block[i] == static_cast<double>(i);
  EXPECT_TRUE(kept) << "values changed on their way to disk and back";

  IIPP_Free(block);
  EXPECT_NEAR(static_cast<double>(folder.freeBytes()), before, Slack);
  EXPECT_TRUE(folder.empty());
}

// Every refusal: null, errno saying why, and no file, mapping or descriptor left.
TEST_F(FileBlock, RefusalsGiveNullWithTheReasonAndLeaveNothing) {
  const DiskFolder folder;
  std::string small = folder.path + "/small";
  fs::create_directory(small);
  const bool mounted = ::mount("tembrix-small", small.c_str(), "tmpfs", 0, "size=4m") == 0;
  const std::string mountError = std::strerror(errno);
  struct Case {
    const char* what;
    std::string folder;
    int len;
    int error;
  };
  std::vector<Case> cases = {{"no such folder", folder.path + "/absent", 1000, ENOENT},
                             {"a file, not a folder", "/proc/self/status", 1000, ENOTDIR},
                             {"no doubles", folder.path, 0, EINVAL}};
  if (mounted) cases.push_back({"larger than its file system", small, int(8 * MiB / 8), ENOSPC});
  const std::int64_t files = openFiles();
  for (const Case& c : cases) {
    const auto mappedBefore = statusBytes("VmSize:");
    errno = 0;
    EXPECT_EQ(IIPP_MallocDoubleInFolder(c.len, c.folder.c_str()), nullptr) << c.what;
    EXPECT_EQ(errno, c.error) << c.what << ": " << std::strerror(errno);
    EXPECT_EQ(statusBytes("VmSize:"), mappedBefore) << c.what;
    EXPECT_EQ(openFiles(), files) << c.what;
  }
  errno = 0;
  EXPECT_EQ(IIPP_MallocDoubleInFolder(1000, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  if (!mounted) GTEST_SKIP() << "a small file system cannot be mounted: " << mountError;
  EXPECT_TRUE(fs::is_empty(small));
  struct statvfs info {};
  ::statvfs(small.c_str(), &info);
  EXPECT_EQ(info.f_bfree, info.f_blocks) << "the refused block left space taken";
  ::umount(small.c_str());
}

TEST_F(FileBlock, WriteBackLeavesAMemoryBlockAsItIs) {
  for (const int len : {100, int(4 * MiB / 8)}) {
    const IppBuffer<double> block(IIPP_MallocDouble(len));
    for (int i = 0; i < len; ++i) block[i] = i + 0.5;
    IIPP_WriteBack(block.get(), 0, std::int64_t{len} * 8, 0);
    IIPP_WriteBack(block.get(), 0, std::int64_t{len} * 8, 1);
    int changed = 0;
    for (int i = 0; i < len; ++i) changed += block[i] != i + 0.5;
    EXPECT_EQ(changed, 0) << len;
  }
}

// A child in a memory group of 256 MiB fills a block of 1 GiB front to back,
// writing back behind itself: every 16 MiB it starts writing the 16 MiB just
// filled and waits for the 16 MiB before them. It must live, and the group's
// use stay far below its limit.
TEST_F(FileBlock, FillingAGibibyteInASmallMemoryGroupWithWriteBackSurvives) {
  constexpr std::int64_t Limit = 256 * MiB;
  const MemoryGroup group("tembrix-file-block", Limit);
  if (!group.why().empty()) GTEST_SKIP() << group.why();
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
  constexpr std::int64_t Bytes = 1024 * MiB;
  constexpr std::int64_t Step = 16 * MiB;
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
    for (const std::int64_t i : {std::int64_t{0}, Bytes / 8 / 3, Bytes / 16 + 7, Bytes / 8 - 1})
      if (block[i] != static_cast<double>(i)) ::_exit(5);
    IIPP_Free(block);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto peak = static_cast<std::int64_t>(group.peak());
  RecordProperty("groupPeakMiB", std::to_string(peak / MiB));
  std::printf("memory group's peak: %lld MiB of %lld\n", static_cast<long long>(peak / MiB),
              static_cast<long long>(Limit / MiB));
  EXPECT_LT(peak, Limit / 2);
}
