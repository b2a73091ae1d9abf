#include "dsp/LoadExternal.h"
#include "samples/CacheFolder.h"
#include "samples/SampleArrays.h"
#include "samples/SampleMessages.h"
#include "samples/SliceMover.h"
#include "ProcessStatus.h"
#include "ScratchMounts.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(CacheFolder, TheOverlaysUpperLayerIsReadFromItsSuperOptionsAsWritten) {
  const dev_t overlay = makedev(0, 77);
  struct Case {
    std::string line, upper;
  } cases[] = {
      {"31 1 0:77 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w", "/u"},
      // A comma in the path: the overlay escapes it, the table escapes that backslash.
      {"31 1 0:77 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/a\\134,b,workdir=/w", "/a,b"},
      {"31 1 0:77 / / rw - overlay overlay rw,upperdir=/a\\134\\054b,workdir=/w", "/a,b"},
      {"31 1 0:77 / / rw - overlay overlay rw,upperdir=/my\\040disk/up", "/my disk/up"},
      // The mount point's own name is no option.
      {"31 1 0:77 / /x,upperdir=/tmp rw - overlay overlay rw,lowerdir=/l", ""},
      {"31 1 0:77 / / rw shared:5 - overlay none rw,lowerdir=/l", ""},
      {"31 1 0:78 / / rw - overlay overlay rw,upperdir=/other", ""},
      {"31 1 0:77 / / rw - ext4 /dev/sda1 rw,upperdir=/u", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Tembrix::OverlayUpper(c.line + "\n", overlay), c.upper) << c.line;
}

TEST(CacheFolder, HeldInMemoryByWhatHoldsTheFolder) {
  const std::string root = std::filesystem::temp_directory_path() / ("tembrix-held-" + std::to_string(::getpid()));
  const ChildEnd end = inChild([&]() -> std::string {
    ScratchMounts mounts;
    const std::string options = "lowerdir=" + root + "/lower,upperdir=" + root + "/tmp/up,workdir=" + root + "/tmp/work";
    if (!mounts.Tmpfs(root + "/tmp", "4m") || !mounts.Run("mkdir -p " + root + "/ram && mount -t ramfs ramfs " + root + "/ram") ||
        !mounts.Run("cd " + root + " && mkdir -p lower merged tmp/up tmp/work && mount -t overlay overlay -o " + options +
                    " " + root + "/merged"))
      return "skip: " + mounts.why();
    std::string wrong;
    for (const auto& [folder, held] : {std::pair{root, false}, {root + "/tmp", true}, {root + "/ram", true},
                                       {root + "/merged", true}})
      if (Tembrix::HeldInMemory(folder) != held) wrong += folder + " ";
    // The upper layer out of reach: the overlay is judged by what it reports itself.
    mounts.Run("umount -l " + root + "/tmp && rm -r " + root + "/tmp");
    if (Tembrix::HeldInMemory(root + "/merged")) wrong += "the overlay whose upper layer is gone";
    return wrong;
  });
  std::filesystem::remove_all(root);
  if (end.first.starts_with("skip: ")) GTEST_SKIP() << end.first;
  EXPECT_EQ(end, Survived) << end.first;
}

TEST(SampleMessages, EverySystemErrorIsToldInRussian) {
  for (int error = 1; error < 134; ++error) {
    const std::string reason = SampleMessages::DiskReason(error);
    EXPECT_TRUE(std::none_of(reason.begin(), reason.end(), [](char c) { return std::isalpha(c); })) << error;
    EXPECT_EQ(SampleMessages::FolderReason(error).find(std::strerror(error)), std::string::npos) << error;
  }
}

// A cut near the end of the longest recording a document holds, where slice
// borders pass 2³¹ frames: made-up frames, untouched but for the tail, in
// memory and on a sparse ext4 image (in a child process, which a wild move
// would end).
TEST(SliceMover, ACutAtTheFrameLimitMovesTheTail) {
  constexpr std::int32_t count = 2'147'420'000, n1 = count - 300'000, n2 = n1 + 1000;
  const std::string root = std::filesystem::temp_directory_path() / ("tembrix-limit-" + std::to_string(::getpid()));
  const ChildEnd end = inChild([&]() -> std::string {
    ScratchMounts mounts;
    if (!LoadExternal::LoadDynamicIIPP()) return "the library does not load";
    const bool disk = mounts.Image("ext4", root + ".img", std::uint64_t{40} << 30, root, "-q");
    for (const std::string folder : {"", root.c_str()}) {
      if (!folder.empty() && !disk) return "skip: the cut in memory passed; on disk: " + mounts.why();
      using IPPDynamic::IIPP_MallocDouble, IPPDynamic::IIPP_MallocDoubleInFolder;
      Tembrix::TChannelArrays arrays =
          folder.empty() ? Tembrix::TChannelArrays(IIPP_MallocDouble(count), IIPP_MallocDouble(count))
                         : Tembrix::TChannelArrays(IIPP_MallocDoubleInFolder(count, folder.c_str()),
                                                   IIPP_MallocDoubleInFolder(count, folder.c_str()), folder);
      if (!arrays.Left() || !arrays.Right()) return "no arrays in «" + folder + "»";
      for (std::int32_t i = n2; i < count; ++i) arrays.Left()[i] = arrays.Right()[i] = -double(i);
      std::int64_t seen = 0;
      Tembrix::TSliceMover(arrays, n1, n2, count).Run([&](int, const double*, std::int32_t from, std::int32_t to) {
        seen += to - from;
      }, {});
      for (std::int32_t i = n1; i < count - (n2 - n1); ++i)
        if (arrays.Left()[i] != -double(i + n2 - n1) || arrays.Right()[i] != -double(i + n2 - n1))
          return "frame " + std::to_string(i) + " in «" + folder + "»";
      if (seen != 2 * std::int64_t{count - n2}) return "the moved frames were not all seen";
    }
    return "";
  });
  std::filesystem::remove(root + ".img");
  if (end.first.starts_with("skip: ")) GTEST_SKIP() << end.first;
  EXPECT_EQ(end, Survived) << end.first;
}

TEST(SampleArrays, PowerOfTwoNearestOnALogScaleButNeverShort) {
  EXPECT_EQ(Tembrix::BufferLength(1), 1u);
  EXPECT_EQ(Tembrix::BufferLength(1000), 1024u);
  EXPECT_EQ(Tembrix::BufferLength(1024), 1024u);
  EXPECT_EQ(Tembrix::BufferLength(1400), 1400u);
  EXPECT_EQ(Tembrix::BufferLength(1449), 2048u);
  EXPECT_EQ(Tembrix::BufferLength(26460000), 33554432u);
  // Just below and just above a half-way exponent (2^19.5, 2^20.5).
  EXPECT_EQ(Tembrix::BufferLength(741455), 741455u);
  EXPECT_EQ(Tembrix::BufferLength(1482911), 2097152u);
}

}  // namespace
