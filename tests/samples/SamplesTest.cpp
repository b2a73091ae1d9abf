/*
 * Tests for where and how recordings' samples are kept. They cover reading an overlay mount's
 * upper directory from a mount-table line, choosing the cache folder from the environment, the
 * Russian wording of disk and folder errors, moving a recording's tail during a cut near 2³¹
 * frames, and the length chosen for sample buffers. Each test stands alone. Only the cache-folder
 * test changes process state (two environment variables), and it puts them back at its end.
 */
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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(CacheFolder, TheOverlaysUpperLayerIsReadFromItsSuperOptionsAsWritten) {
  // Device 0:77 matches the third field of the lines under test, so the 0:78 line and the ext4
  // line both yield an empty upper layer.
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
  // Each line gets a trailing newline, as a line read from the mount table ends.
  for (const Case& c : cases) EXPECT_EQ(Tembrix::OverlayUpper(c.line + "\n", overlay), c.upper) << c.line;
}

// Where the cache folder is: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache; none without either.
TEST(CacheFolder, IsUnderTheCacheHomeElseUnderHome) {
  const struct {
    const char *cache, *home, *folder;
  } cases[] = {{"/x/cache", "/home/u", "/x/cache/tembrix"},     {nullptr, "/home/u", "/home/u/.cache/tembrix"},
               {"", "/home/u", "/home/u/.cache/tembrix"},      {"cache", "/home/u", "/home/u/.cache/tembrix"},
               {"/x/cache", nullptr, "/x/cache/tembrix"},       {nullptr, nullptr, ""}};
  // Both variables are saved here and restored after the loop; one that was set but empty comes
  // back unset.
  const std::string cache = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    // A null value in a case unsets the variable, so both the unset and the empty-string cases are
    // covered.
    for (const auto& [name, value] : {std::pair{"XDG_CACHE_HOME", c.cache}, {"HOME", c.home}})
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    EXPECT_EQ(Tembrix::CacheFolder(), c.folder) << (c.cache ? c.cache : "unset") << ", " << (c.home ? c.home : "unset");
  }
  cache.empty() ? ::unsetenv("XDG_CACHE_HOME") : ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  home.empty() ? ::unsetenv("HOME") : ::setenv("HOME", home.c_str(), 1);
}

TEST(SampleMessages, EverySystemErrorIsToldInRussian) {
  // Every errno value from 1 to 133 is checked: the disk reason must hold no byte std::isalpha
  // counts as a letter, and the folder reason must not embed the system's own strerror text.
  for (int error = 1; error < 134; ++error) {
    const std::string reason = SampleMessages::DiskReason(error);
    EXPECT_TRUE(std::none_of(reason.begin(), reason.end(), [](unsigned char c) { return std::isalpha(c); })) << error;
    EXPECT_EQ(SampleMessages::FolderReason(error).find(std::strerror(error)), std::string::npos) << error;
  }
}

// The texts as the user reads them (those that name a recording's length are
// checked where it is refused or read short).
TEST(SampleMessages, ReadAsWritten) {
  const std::pair<std::string, std::string> texts[] = {
      {SampleMessages::DamagedWhileShown("/d/tembrix", EIO),
       "Запись повреждена: диск с папкой «/d/tembrix», где хранятся её отсчёты, отказал (ошибка ввода-вывода), и часть "
       "отсчётов могла быть потеряна. Сохранить запись нельзя; откройте файл заново."},
      {SampleMessages::Damaged("/d/tembrix", EROFS).what(),
       "Вырезание не выполнено: не удалось записать запись в папку «/d/tembrix» на диске: файловая система доступна "
       "только для чтения. Запись повреждена, сохранить её нельзя; откройте файл заново."},
      {SampleMessages::DamagedOnClose("a.wav"),
       "Запись «a.wav» повреждена: часть её отсчётов потеряна на диске, сохранить её нельзя."},
      {SampleMessages::InPlaceOfFolder("/c/tembrix", false, ""), "на месте папки «/c/tembrix» стоит файл"},
      {SampleMessages::InPlaceOfFolder("/c/tembrix", true, "/gone"),
       "на месте папки «/c/tembrix» стоит символическая ссылка на несуществующий путь «/gone»"},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(text, expected);
}

// A cut near the end of the longest recording a document holds, where slice
// borders pass 2³¹ frames: made-up frames, untouched but for the tail, in
// memory and on a sparse ext4 image (in a child process, which a wild move
// would end).
TEST(SliceMover, ACutAtTheFrameLimitMovesTheTail) {
  // count stays below 2³¹ = 2,147,483,648; the cut removes frames n1 to n2 (1000 frames), so the
  // 299,000 frames from n2 = 2,147,121,000 on move down by 1000.
  constexpr std::int32_t count = 2'147'420'000, n1 = count - 300'000, n2 = n1 + 1000;
  const std::string root = std::filesystem::temp_directory_path() / ("tembrix-limit-" + std::to_string(::getpid()));
  // The child returns an empty string when every check passed, or the reason it stopped.
  const ChildEnd end = inChild([&]() -> std::string {
    ScratchMounts mounts;
    if (!LoadExternal::LoadDynamicIIPP()) return "the library does not load";
    // A sparse 40 GiB image holds both arrays of count doubles, about 17.2 GB each.
    const bool disk = mounts.Image("ext4", root + ".img", std::uint64_t{40} << 30, root, "-q");
    // The first pass uses no folder, so the arrays are in memory; the second puts them on the
    // mounted image.
    for (const std::string folder : {"", root.c_str()}) {
      // Reaching this without an image means the in-memory pass has already passed.
      if (!folder.empty() && !disk) return "skip: the cut in memory passed; on disk: " + mounts.why();
      using IPPDynamic::IIPP_MallocDouble, IPPDynamic::IIPP_MallocDoubleInFolder;
      Tembrix::TChannelArrays arrays =
          folder.empty() ? Tembrix::TChannelArrays(IIPP_MallocDouble(count), IIPP_MallocDouble(count))
                         : Tembrix::TChannelArrays(IIPP_MallocDoubleInFolder(count, folder.c_str()),
                                                   IIPP_MallocDoubleInFolder(count, folder.c_str()), folder);
      if (!arrays.Left() || !arrays.Right()) return "no arrays in «" + folder + "»";
      // Only the tail is filled, with each frame holding minus its own index, so after the move
      // frame i must hold -(i + 1000).
      for (std::int32_t i = n2; i < count; ++i) arrays.Left()[i] = arrays.Right()[i] = -double(i);
      double reported = 0;
      Tembrix::TSliceMover(arrays, n1, n2, count).Run([&](double done) { reported = done; });
      for (std::int32_t i = n1; i < count - (n2 - n1); ++i)
        if (arrays.Left()[i] != -double(i + n2 - n1) || arrays.Right()[i] != -double(i + n2 - n1))
          return "frame " + std::to_string(i) + " in «" + folder + "»";
      // The last progress value must be exactly 299,000 / 299,001 for the 299,000 moved frames.
      if (reported != double(count - n2) / (count - n2 + 1)) return "the moved frames were not all reported";
    }
    return "";
  });
  std::filesystem::remove(root + ".img");
  std::filesystem::remove_all(root);  // the image's mount point
  // Reasons with this prefix mark a skip rather than a failure.
  if (end.first.starts_with("skip: ")) GTEST_SKIP() << end.first;
  EXPECT_EQ(end, Survived) << end.first;
}

// The power of two nearest on a log scale is used only when it is not shorter than the request.
// Otherwise the request itself is kept: 1400 (2^10.45) would round to 1024, so 1400 stays, while
// 1449 (2^10.50) rounds up to 2048.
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
