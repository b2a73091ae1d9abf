// Disk-backed blocks when the disk fails them: a failed write is reported and
// loses nothing, rewriting on a full copy-on-write disk needs no space, and a
// page the disk cannot give reads as zeros and damages only its own block.
// Each case runs in a child process, so a fault ends only the child.
#include "DspTestSupport.h"
#include "FileBlockSupport.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

using namespace IPPDynamic;

namespace {

using FileBlockFault = LibraryTest;

// Values of a block, every one its own.
double valueAt(std::int64_t i, double salt) { return static_cast<double>(i) + salt; }

std::int64_t valuesLost(const double* block, std::int64_t count, double salt) {
  std::int64_t lost = 0;
  for (std::int64_t i = 0; i < count; ++i) lost += block[i] != valueAt(i, salt);
  return lost;
}

// Writes a file until its file system is full; false if it never filled up.
bool fillUp(const std::string& path) {
  const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  const std::vector<char> chunk(MiB, 'x');
  for (int round = 0; round < 2; ++round) {  // space held for pending writes comes back with a sync
    while (::write(file, chunk.data(), chunk.size()) > 0) {
    }
    ::fsync(file);
  }
  const bool full = errno == ENOSPC;
  ::close(file);
  return full;
}

}  // namespace

// An ext4 image on a loop device whose own file lies on a small tmpfs. Once
// the tmpfs is full, every write to the device fails; it is filled at a point
// of the test's choosing, since a write the tmpfs takes only in part is not
// reported as failed.
TEST_F(FileBlockFault, FailedWritesAreReportedAndTheirPagesKeepTheValues) {
  ScratchVolumes volumes;
  std::string why = volumes.mountTmpfs("small", "48m");
  if (why.empty()) why = volumes.mountImage("disk", "small/disk.img", 256 * MiB, "mkfs.ext4 -q -b 4096");
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string folder = volumes.path("disk"), filler = volumes.path("small/filler");
  const ChildEnd end = inChild([&]() -> std::string {
    constexpr std::int64_t Count = 32 * MiB / 8, Step = MiB / 8;
    double* block = IIPP_MallocDoubleInFolder(int(Count), folder.c_str());
    if (block == nullptr) return std::string("no block: ") + std::strerror(errno);
    int written = 0;
    for (std::int64_t from = 0; from < Count; from += Step) {
      if (from == 8 * Step && !fillUp(filler)) return "the tmpfs did not fill up";
      for (std::int64_t i = from; i < from + Step; ++i) block[i] = valueAt(i, 0.5);
      if (const int error = IIPP_WriteBack(block, from * 8, Step * 8, 1)) written = error;
    }
    const int flushed = IIPP_FlushBlock(block), fault = IIPP_BlockFault(block);
    const std::int64_t lost = valuesLost(block, Count, 0.5);
    IIPP_Free(block);
    if (written == 0 || flushed == 0 || fault == 0) return "the failure was not reported";
    return lost == 0 ? "" : std::to_string(lost) + " values lost";
  });
  EXPECT_EQ(end.said, "");
  EXPECT_EQ(end.signal, 0);
}

// A block written and flushed, then the rest of a btrfs filled to the last
// byte, then every page of the block rewritten: the rewrites stay in place.
TEST_F(FileBlockFault, RewritingABlockOnAFullCopyOnWriteDiskNeedsNoSpace) {
  ScratchVolumes volumes;
  if (const std::string why = volumes.mountImage("cow", "cow.img", 128 * MiB, "mkfs.btrfs -q"); !why.empty())
    GTEST_SKIP() << why;
  const std::string folder = volumes.path("cow");
  const ChildEnd end = inChild([&]() -> std::string {
    constexpr std::int64_t Count = MiB / 8;  // a page fault on a full btrfs takes milliseconds
    double* block = IIPP_MallocDoubleInFolder(int(Count), folder.c_str());
    if (block == nullptr) return std::string("no block: ") + std::strerror(errno);
    int flags = 0;
    ::ioctl(descriptorIn(folder), FS_IOC_GETFLAGS, &flags);
    for (std::int64_t i = 0; i < Count; ++i) block[i] = valueAt(i, 0.25);
    IIPP_FlushBlock(block);
    IIPP_WriteBack(block, 0, Count * 8, 1);
    if (!fillUp(folder + "/filler")) return "the disk did not fill up";
    for (std::int64_t i = 0; i < Count; ++i) block[i] = valueAt(i, 0.75);
    const int flushed = IIPP_WriteBack(block, 0, Count * 8, 1) | IIPP_FlushBlock(block), fault = IIPP_BlockFault(block);
    const std::int64_t lost = valuesLost(block, Count, 0.75);
    IIPP_Free(block);
    if ((flags & FS_NOCOW_FL) == 0) return "the file copies on write";
    if (flushed != 0 || fault != 0) return std::string("damaged: ") + std::strerror(fault ? fault : flushed);
    return lost == 0 ? "" : std::to_string(lost) + " values lost";
  });
  EXPECT_EQ(end.said, "");
  EXPECT_EQ(end.signal, 0);
}

// The file behind one block is cut to nothing, so that touching its pages
// faults as a failing disk would. The other blocks go on as before; a fault
// outside every block still ends the process as it would have.
TEST_F(FileBlockFault, APageTheDiskCannotGiveReadsZerosAndDamagesOnlyItsBlock) {
  const DiskFolder folder;
  if (!folder.why.empty()) GTEST_SKIP() << folder.why;
  const ChildEnd contained = inChild([&]() -> std::string {
    constexpr int Count = 4096;
    double* cut = IIPP_MallocDoubleInFolder(Count, folder.path.c_str());
    const int cutFile = descriptorIn(folder.path);
    double* other = IIPP_MallocDoubleInFolder(Count, folder.path.c_str());
    double* memory = IIPP_MallocDouble(Count);
    if (cut == nullptr || other == nullptr || memory == nullptr) return "no blocks";
    for (int i = 0; i < Count; ++i) cut[i] = other[i] = memory[i] = valueAt(i, 0.5);
    if (::ftruncate(cutFile, 0) != 0) return "cannot cut the file";
    const double first = cut[0], last = cut[Count - 1];
    cut[1] = 2.0;
    const int faults[] = {IIPP_BlockFault(cut), IIPP_FlushBlock(cut), IIPP_BlockFault(other), IIPP_FlushBlock(other)};
    const std::int64_t lost = valuesLost(other, Count, 0.5) + valuesLost(memory, Count, 0.5);
    if (first != 0 || last != 0 || cut[1] != 2.0) return "the cut block reads what the disk cannot have";
    if (faults[0] != EIO || faults[1] != EIO || faults[2] != 0 || faults[3] != 0) return "faults on the wrong block";
    for (double* block : {cut, other, memory}) IIPP_Free(block);
    return lost == 0 ? "" : std::to_string(lost) + " values lost";
  });
  EXPECT_EQ(contained.said, "");
  EXPECT_EQ(contained.signal, 0);

  const ChildEnd outside = inChild([&]() -> std::string {
    IIPP_Free(IIPP_MallocDoubleInFolder(512, folder.path.c_str()));
    FILE* empty = std::tmpfile();
    const auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, ::fileno(empty), 0));
    return page == MAP_FAILED ? "cannot map" : std::to_string(page[0]);
  });
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(outside.exitCode, 1) << "the address checker's handler, there first, reports the fault and exits";
#else
  EXPECT_EQ(outside.signal, SIGBUS) << outside.said;
#endif
}
