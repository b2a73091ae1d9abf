// Where a recording's arrays live: in memory when it can hold the frames the
// reader fills, else in an unnamed file in the cache folder; refused, before
// anything is allocated, only when neither can hold them.
#include "editor/TembrixDocument.h"
#include "editor/TembrixViews.h"
#include "wav/WaveFile.h"
#include "MemoryGroup.h"
#include "ProcessStatus.h"
#include "SameSummary.h"
#include "ScratchMounts.h"
#include "WaveBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

using namespace wavtest;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// A stereo 16-bit file whose "data" chunk declares `dataBytes`, all of them
// present but never written: the file system keeps it sparse.
QString sparseRecording(const QTemporaryDir& dir, std::uint32_t dataBytes) {
  const std::string path = dir.filePath(QStringLiteral("huge.wav")).toStdString();
  std::ofstream(path, std::ios::binary) << Riff().fmt(2, 44100, 16).chunkDeclaring("data", dataBytes, "").bytes();
  std::filesystem::resize_file(path, 44 + std::uint64_t(dataBytes));
  return QString::fromStdString(path);
}

// Room for what a recording of 100000 frames needs beside its arrays only.
std::uint64_t besideArraysOnly() { return Tembrix::MemoryBesideArrays(100000) + MiB; }

std::int64_t sampleOf(std::int64_t frame, int channel) { return channel == 0 ? frame % 30011 : -(frame % 20011); }

// Each test's cache folder: in the test's disk folder (DiskFolder) that the
// document takes (one on an overlay held in memory it does not), else on an
// ext4 disk of the test's own.
class DocumentMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string disk = dir.filePath(QStringLiteral("disk")).toStdString();
    const std::string image = dir.path().toStdString() + ".img";  // beside the test's files, not among them
    if (!diskFolder.emplace([this](const std::string& p) { return takesCache(p); }).why.empty() &&
        !(scratch.emplace().Run("true", "rm " + image) && scratch->Image("ext4", image, 1 << 30, disk, "-q") &&
          takesCache(disk)))
      GTEST_SKIP() << "no cache folder: " << diskFolder->why << ", and no disk of the test's own: " << scratch->why();
    recording = dir.filePath(QStringLiteral("tones.wav"));
    writeWav(recording.toStdString(), 8000, 16, 2, 100000, sampleOf);
  }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }
  // Whether the document keeps arrays in a cache folder made in `parent`,
  // which is then the test's.
  bool takesCache(const std::string& parent) {
    cache = QTemporaryDir(QString::fromStdString(parent) + QStringLiteral("/tembrix-cache-XXXXXX"));
    ::setenv("XDG_CACHE_HOME", cache.path().toUtf8().constData(), 1);
    return cache.isValid() && !Tembrix::DiskFolder().empty();
  }
  std::size_t filesInCache() const {
    const std::filesystem::path folder = Tembrix::DiskFolder();
    return std::distance(std::filesystem::directory_iterator(folder), {});
  }

  QTemporaryDir dir;
  std::optional<ScratchMounts> scratch;  // the disk of the cache folder when no other takes it
  std::optional<DiskFolder> diskFolder;  // holds the cache folder
  QTemporaryDir cache;
  QString recording;
};

// A disk-backed load (each thread converting into a buffer of its own and
// writing it to the file) gives the arrays an in-memory load (converting
// straight into the arrays) gives, and both summaries, whose extremes come
// from the 16-bit samples, are a fresh Build of those arrays: for a short
// recording, for one long enough for two threads, reversed, with an odd
// count of wide frames (17 channels of 32 bits, 68 bytes: no stretch a thread
// converts begins or ends on a block's border) whose samples jump about, and
// for one-byte samples, which hold 0…255, and so do their extremes.
TEST_F(DocumentMemory, ArraysGoToDiskWhenMemoryCannotHoldTheFramesAndHoldTheSameSamples) {
  const QString wide = dir.filePath(QStringLiteral("wide.wav")), bytes = dir.filePath(QStringLiteral("bytes.wav"));
  writeWav(wide.toStdString(), 44100, 32, 17, 1'100'003, [](std::int64_t f, int c) {
    return ((f * (c % 2 ? 7919 : 104729)) % 65536 - 32768) * 65536 + f % 65536;
  });
  writeWav(bytes.toStdString(), 8000, 8, 2, 100000, [](std::int64_t f, int c) { return c ? 255 - f % 256 : f % 256; });
  for (const auto& [path, reverse] : {std::pair{recording, false}, std::pair{wide, true}, std::pair{bytes, false}}) {
    SCOPED_TRACE(path.toStdString());
    std::array<TTembrixDocument, 2> docs;  // in memory, on disk
    for (const bool onDisk : {false, true}) {
      TTembrixDocument& doc = docs[onDisk];
      ASSERT_TRUE(doc.AcquireLibrary());
      doc.arReportPath = path;
      doc.arReverse = reverse;
      const std::uint64_t frames = path == wide ? 1'100'003 : 100000, need = Tembrix::OpenMemoryNeed(frames);
      doc.SetMemoryProbe([need, onDisk] { return onDisk ? need - 1 : need; });
      ASSERT_TRUE(doc.ReadFile());
      ASSERT_EQ(doc.OnDisk(), onDisk);
      ASSERT_EQ(std::uint64_t(doc.arWAVENOP), frames);
    }
    const std::int32_t N = docs[0].arWAVENOP;
    if (path == recording)
      for (const std::int32_t i : {0, 2047, 2048, 50000, 99999}) {
        EXPECT_EQ(docs[1].arLeftCH[i], sampleOf(i, 0)) << i;
        EXPECT_EQ(docs[1].arRightCH[i], sampleOf(i, 1)) << i;
        EXPECT_EQ(docs[1].arTimeLine[i], (i + 1) / 8000.0) << i;
      }
    EXPECT_EQ(std::memcmp(docs[0].arLeftCH, docs[1].arLeftCH, N * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(docs[0].arRightCH, docs[1].arRightCH, N * sizeof(double)), 0);
    Tembrix::TRecordingSummary fresh;
    fresh.Build(docs[0].arLeftCH, docs[0].arRightCH, N);
    for (const TTembrixDocument& doc : docs) {
      EXPECT_TRUE(sameSummary(doc.Summary(), fresh)) << doc.OnDisk();
      for (const auto& block : doc.Summary().Blocks())
        for (const Tembrix::TExtremes& e : block.Whole)
          ASSERT_TRUE(path != bytes || (e.Low == 0 && e.High == 255)) << block.Start << ": " << e.Low << ", " << e.High;
    }
    EXPECT_EQ(filesInCache(), 0u) << "the arrays' file has no name";
  }
}

// The refusal ReadFile gives, or "" when it loads; a refusal leaves nothing
// in the cache folder.
std::string refusalOf(TTembrixDocument& doc) {
  try {
    doc.ReadFile();
  } catch (const std::exception& e) {
    EXPECT_EQ(doc.arWAVENOP, 0);
    EXPECT_EQ(doc.arLeftCH, nullptr);
    const std::filesystem::path folder = Tembrix::CacheFolder();
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder)) << "left in " << folder;
    return e.what();
  }
  return "";
}

// Each cache folder that cannot take the arrays names itself and its own
// reason, found by trying; one on an overlay whose upper layer is on disk, or
// out of reach, takes them.
TEST_F(DocumentMemory, EachCacheFolderThatCannotTakeTheArraysSaysWhy) {
  ScratchMounts mounts;
  const std::string base = cache.path().toStdString() + "/";
  // An overlay on `merged` whose layers are in `layers`.
  const auto overlay = [](const std::string& layers, const std::string& merged) {
    return "mkdir -p " + layers + "/lower " + layers + "/upper " + layers + "/work " + merged +
           " && mount -t overlay overlay -o lowerdir=" + layers + "/lower,upperdir=" + layers + "/upper,workdir=" +
           layers + "/work " + merged;
  };
  const std::string memory = "она находится в оперативной памяти (tmpfs, ramfs или overlay поверх них), и запись "
                             "осталась бы в памяти";
  struct Row {
    std::string name, setUp, undo, reason;  // XDG_CACHE_HOME is base + name; no reason: it loads
  };
  const std::vector<Row> rows = {
      {"ro", "mkdir -p " + base + "src/tembrix " + base + "ro && mount --bind " + base + "src " + base + "ro && mount -o "
             "remount,ro,bind " + base + "ro", "umount " + base + "ro", "файловая система доступна только для чтения"},
      {"immutable", "mkdir " + base + "immutable/tembrix && chattr +i " + base + "immutable/tembrix", "",
       "создавать в ней файлы не разрешено (например, папка помечена неизменяемой)"},
      {"tmpfs", "mkdir -p " + base + "tmpfs && mount -t tmpfs tmpfs " + base + "tmpfs", "umount " + base + "tmpfs", memory},
      {"overlay", "mkdir -p " + base + "layers && mount -t tmpfs tmpfs " + base + "layers && " +
                      overlay(base + "layers", base + "overlay"), "umount " + base + "overlay; umount " + base + "layers", memory},
      {"overlay-on-disk", overlay(base + "disk-layers", base + "overlay-on-disk"), "umount " + base + "overlay-on-disk", ""},
      {"ramfs", "mkdir -p " + base + "ramfs && mount -t ramfs ramfs " + base + "ramfs", "umount " + base + "ramfs", memory},
      // An overlay whose upper layer is out of reach (a container's, one
      // renamed or shadowed) is judged by what it reports itself.
      {"overlay-upper-gone", "mkdir -p " + base + "gone && mount -t tmpfs tmpfs " + base + "gone && " +
                                 overlay(base + "gone", base + "overlay-upper-gone") + " && umount -l " + base +
                                 "gone && rmdir " + base + "gone", "umount " + base + "overlay-upper-gone", ""},
      // What stands in place of the folder is named.
      {"file", "mkdir -p " + base + "file && touch " + base + "file/tembrix", "",
       "на месте папки «" + base + "file/tembrix» стоит файл"},
      {"link", "mkdir -p " + base + "link && ln -s " + base + "nowhere " + base + "link/tembrix", "",
       "на месте папки «" + base + "link/tembrix» стоит символическая ссылка на несуществующий путь «" + base + "nowhere»"},
      // Memory cards, sticks and many shares have no unnamed files.
      {"card", "", "", "её файловая система не поддерживает безымянные файлы (так бывает на exFAT, FAT и многих сетевых дисках)"},
  };
  for (const Row& row : rows) {
    // The immutable folder on a disk whose image lies on a tmpfs: it goes with the namespace.
    const bool ready = row.name == "card"        ? mounts.Image("exfat", base + "card.img", 16 * MiB, base + "card")
                       : row.name == "immutable" ? mounts.DiskOnTmpfs(base + "scratch", base + "immutable") &&
                                                       mounts.Run(row.setUp)
                                                 : mounts.Run(row.setUp, row.undo);
    if (!ready) GTEST_SKIP() << mounts.why();
    SCOPED_TRACE(row.name);
    ::setenv("XDG_CACHE_HOME", (base + row.name).c_str(), 1);
    TTembrixDocument doc;
    ASSERT_TRUE(doc.AcquireLibrary());
    doc.arReportPath = recording;
    doc.SetMemoryProbe(besideArraysOnly);
    EXPECT_EQ(refusalOf(doc), row.reason.empty() ? "" : "Запись не помещается в память (66 МБ), а папку «" + base +
                                                         row.name + "/tembrix» нельзя использовать для неё: " + row.reason + ".");
    EXPECT_EQ(doc.OnDisk(), row.reason.empty());
  }
}

// The disk holds exactly the frames: a recording whose arrays' length in
// memory (the reader's power of two, 1.41 × its frames here) would not fit
// opens from a disk that holds its frames, and a disk that does not hold them
// is refused with their own figure.
TEST_F(DocumentMemory, TheDiskReservesExactlyTheFramesAndTheRefusalNamesThatFigure) {
  ScratchMounts mounts;
  const std::string disk = cache.filePath(QStringLiteral("small")).toStdString();
  if (!mounts.Image("ext4", dir.filePath(QStringLiteral("small.img")).toStdString(), 16 * MiB, disk, "-q -m 0"))
    GTEST_SKIP() << mounts.why();
  ::setenv("XDG_CACHE_HOME", disk.c_str(), 1);
  constexpr std::uint64_t F = 185'364, asked = 2 * F * 8;  // 2.83 MiB; in memory 2 × 262144 × 8 = 4 MiB
  const QString path = dir.filePath(QStringLiteral("odd.wav"));
  writeWav(path.toStdString(), 8000, 16, 2, F, sampleOf);
  // A filler leaves `room` bytes free.
  const int filler = ::open((disk + "/filler").c_str(), O_CREAT | O_RDWR, 0600);
  const auto leave = [&](std::uint64_t room) {
    struct stat now {};
    ::fstat(filler, &now);
    ASSERT_EQ(::posix_fallocate(filler, 0, off_t(now.st_size + freeBytes(disk) - room)), 0);
  };
  const auto open = [&] {
    TTembrixDocument doc;
    EXPECT_TRUE(doc.AcquireLibrary());
    doc.arReportPath = path;
    doc.SetMemoryProbe([] { return Tembrix::MemoryBesideArrays(F) + MiB; });
    const std::string refusal = refusalOf(doc);
    EXPECT_TRUE(refusal.empty() == doc.OnDisk());
    return refusal;
  };
  leave(asked + MiB);
  EXPECT_EQ(open(), "");
  leave(asked - MiB);
  EXPECT_EQ(open(), "Запись не помещается в память (" + std::to_string((Tembrix::OpenMemoryNeed(F) + MiB - 1) / MiB) +
                        " МБ), а на диске с папкой «" + disk + "/tembrix» для неё нет места: нужно 3 МБ, свободно " +
                        std::to_string(freeBytes(disk) / MiB) + " МБ. Закройте другие окна или освободите место на диске.");
  ::close(filler);
}

// A recording longer than 2³¹ − 1 frames is refused before anything is
// allocated, one of 2³¹ − 1 is not: 8-bit mono files, sparse on disk.
TEST_F(DocumentMemory, ARecordingOfTwoToTheThirtyFirstFramesIsRefusedWithItsLength) {
  for (const std::uint32_t frames : {0x80000000u, 0x7FFFFFFFu}) {
    const std::string path = dir.filePath(QStringLiteral("long.wav")).toStdString();
    std::ofstream(path, std::ios::binary) << Riff().fmt(1, 8000, 8).chunkDeclaring("data", frames, "").bytes();
    ASSERT_EQ(::truncate(path.c_str(), 44 + std::int64_t{frames}), 0);
    TTembrixDocument doc;
    ASSERT_TRUE(doc.AcquireLibrary());
    doc.arReportPath = QString::fromStdString(path);
    doc.SetMemoryProbe([] { return std::uint64_t{0}; });  // should the length pass, nothing else does
    EXPECT_EQ(refusalOf(doc), frames == 0x80000000u
                                  ? "Запись слишком длинная: 74:33:55,456 при 8000 Гц (2147483648 отсчётов). Открываются "
                                    "записи не длиннее 2147483647 отсчётов — 74:33:55,455 при этой частоте."
                                  : "Недостаточно памяти и места на диске для записи (33561 МБ). Закройте другие окна или "
                                    "освободите место на диске.");
  }
}

TEST_F(DocumentMemory, AKillDuringADiskBackedOpenLeavesNothingInTheCacheFolder) {
  const ChildEnd end = inChild([&]() -> std::string {
    TTembrixDocument doc;
    if (!doc.AcquireLibrary()) return "no library";
    doc.arReportPath = recording;
    doc.SetMemoryProbe(besideArraysOnly);
    doc.ReadFile([](double done) {
      if (done > 0.5) ::raise(SIGKILL);
    });
    return "not killed";
  });
  EXPECT_EQ(end.second, SIGKILL) << end.first;
  EXPECT_EQ(filesInCache(), 0u);
}

// A disk-backed load and cuts in a memory group far larger than their arrays:
// what they write goes to disk as they go and leaves memory, and so does what
// a cut reads, also a tail that lands nowhere it was (a cut of half the
// recording), so the group's peak stays far below the arrays and nothing is
// left dirty or cached.
TEST_F(DocumentMemory, ADiskBackedLoadAndCutWriteBehindThemselves) {
  const MemoryGroup group("tembrix-write-behind", 1024 * MiB);
  if (!group.why().empty()) GTEST_SKIP() << group.why();
  constexpr std::int32_t frames = 8'000'000;
  constexpr std::uint64_t arrays = 2 * 8 * std::uint64_t{frames};  // 128 MB
  const std::string big = dir.filePath(QStringLiteral("big.wav")).toStdString();
  writeWav(big, 44100, 16, 2, frames, sampleOf);
  // The file's pages are in the page cache now, charged outside the group.
  struct Figures {
    std::uint64_t peak, dirty, cache;
  };
  auto* figures = static_cast<Figures*>(
      ::mmap(nullptr, 3 * sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  const auto take = [&](Figures& f) {
    f = {group.peak(), group.stat("dirty"), group.stat("cache")};
    group.resetPeak();
  };
  // The library is loaded here, outside the group, so that the files of a
  // first load (unpacked beside the executable) are not counted as the child's.
  TTembrixDocument loaded;
  ASSERT_TRUE(loaded.AcquireLibrary());
  ASSERT_EQ(inChild([&]() -> std::string {
    TTembrixDocument doc;
    if (!doc.AcquireLibrary()) return "no library";
    doc.arReportPath = QString::fromStdString(big);
    std::uint64_t available = Tembrix::MemoryBesideArrays(frames) + 16 * MiB;
    doc.SetMemoryProbe([&] { return available; });
    group.resetPeak();
    if (!doc.ReadFile() || !doc.OnDisk()) return "not loaded from disk";
    available = 0;  // the open took it all: the cuts keep nothing for an undo
    take(figures[0]);
    doc.RemoveFrames(44'100, 88'200);  // near the start: nearly all frames move
    take(figures[1]);
    doc.RemoveFrames(100'000, 4'100'000);
    take(figures[2]);
    if (doc.CanUndo()) return "a cut kept its frames without memory";
    return "";
  }, &group), Survived);
  const char* const steps[] = {"load", "cut near the start", "cut of half"};
  for (int step = 0; step < 3; ++step) {
    const Figures& f = figures[step];
    const char* const name = steps[step];
    std::printf("%s: peak %.1f MiB, dirty %.1f MiB, cache %.1f MiB\n", name, double(f.peak) / MiB,
                double(f.dirty) / MiB, double(f.cache) / MiB);
    EXPECT_LT(f.peak, arrays / 2) << name;
    EXPECT_LT(f.dirty, 2 * MiB) << name;
    EXPECT_LT(f.cache, 4 * MiB) << name;
  }
  ::munmap(figures, 3 * sizeof(Figures));
}

// A disk-backed cut moves the frames on its shorter side through a buffer in
// slices of 2 MiB: after each of a row of cuts, on and one frame beside block
// and slice borders, longer than a slice, at the start and at the end, and
// after each undo, its samples and summary are those of the same cuts in memory.
TEST_F(DocumentMemory, ADiskBackedCutMovesAndSummarisesAsTheCutInMemory) {
  constexpr std::int32_t B = Tembrix::TRecordingSummary::BlockFrames, slice = 128 * B;
  const std::string path = dir.filePath(QStringLiteral("noise.wav")).toStdString();
  writeWav(path, 44100, 16, 2, 1'500'000, [](std::int64_t i, int c) {
    return std::int64_t((std::uint32_t(i * 2 + c) * 2654435761u) >> 16) - 32768;
  });
  TTembrixDocument disk, memory;
  for (TTembrixDocument* doc : {&disk, &memory}) {
    ASSERT_TRUE(doc->AcquireLibrary());
    doc->arReportPath = QString::fromStdString(path);
    if (doc == &disk) doc->SetMemoryProbe([] { return Tembrix::MemoryBesideArrays(1'500'000) + MiB; });
    ASSERT_TRUE(doc->ReadFile());
  }
  ASSERT_TRUE(disk.OnDisk() && !memory.OnDisk());
  const std::vector<std::pair<std::int32_t, std::int32_t>> cuts = {
      {10 * B, 20 * B}, {10 * B - 1, 20 * B + 1}, {30 * B + 1, 31 * B}, {slice - 1, slice + 5000},
      {slice + 7, slice + 8}, {1000, 1000 + slice + B}, {0, B}, {-3000, 0}};  // -3000: the last 3000 frames
  for (auto [n1, n2] : cuts) {
    if (n1 < 0) {
      n2 = disk.arWAVENOP;
      n1 += n2;
    }
    SCOPED_TRACE(testing::Message() << "cut " << n1 << " … " << n2 << " of " << disk.arWAVENOP);
    disk.RemoveFrames(n1, n2);
    memory.RemoveFrames(n1, n2);
    ASSERT_EQ(disk.arWAVENOP, memory.arWAVENOP);
    const auto bytes = std::size_t(disk.arWAVENOP) * sizeof(double);
    ASSERT_EQ(std::memcmp(disk.arLeftCH, memory.arLeftCH, bytes), 0);
    ASSERT_EQ(std::memcmp(disk.arRightCH, memory.arRightCH, bytes), 0);
    ASSERT_TRUE(sameSummary(disk.Summary(), memory.Summary()));
  }
  // Undone, each cut moves back the side it moved (the frames before it
  // taking back the room on disk they gave up), down to the frames as loaded.
  while (disk.CanUndo()) {
    disk.UndoCut();
    memory.UndoCut();
    ASSERT_EQ(disk.arWAVENOP, memory.arWAVENOP);
    const auto bytes = std::size_t(disk.arWAVENOP) * sizeof(double);
    ASSERT_TRUE(std::memcmp(disk.arLeftCH, memory.arLeftCH, bytes) == 0 &&
                std::memcmp(disk.arRightCH, memory.arRightCH, bytes) == 0 && sameSummary(disk.Summary(), memory.Summary()));
  }
  EXPECT_FALSE(memory.CanUndo());
  EXPECT_EQ(disk.arWAVENOP, 1'500'000);
  EXPECT_EQ(disk.Damage(), 0);
}

// Gives back to the file system under `image` the room of the data of this
// process's unnamed files in `folder`: their blocks read as zeros from then
// on, and writing them needs new room there.
void punchFilesIn(const std::string& folder, const std::string& image) {
  const int disk = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(disk, 0);
  for (const int fd : openFilesIn(folder)) {
    const int file = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    constexpr std::uint32_t most = 256;
    std::vector<std::uint64_t> room((sizeof(fiemap) + most * sizeof(fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<fiemap*>(room.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = most;
    ASSERT_EQ(::ioctl(file, FS_IOC_FIEMAP, map), 0);
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i)
      ASSERT_EQ(::fallocate(disk, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(map->fm_extents[i].fe_physical),
                            off_t(map->fm_extents[i].fe_length)), 0);
    ::close(file);
  }
  ::close(disk);
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A cache disk whose writes fail, from a real file system: ext4 on a loop
// device whose image lives on a small tmpfs. Once the tmpfs is full, writing
// a block of the image that has no room there yet fails. Two recordings open
// while it has room; then the room under their arrays is given back and the
// tmpfs filled. A third open fails and keeps nothing; the cut of one
// recording reports and leaves it damaged, and it refuses to be saved; the
// other is damaged while it is being saved (its samples could not be written
// back) and the save refuses before the file gets its name. Nothing is
// written, and the source file stays as it was.
TEST_F(DocumentMemory, ACacheDiskThatFailsToWriteIsNeverSilence) {
  ScratchMounts mounts;
  const std::string backing = cache.filePath(QStringLiteral("backing")).toStdString();
  const std::string disk = cache.filePath(QStringLiteral("disk")).toStdString();
  const std::string image = backing + "/disk.img";
  if (!mounts.DiskOnTmpfs(backing, disk)) GTEST_SKIP() << mounts.why();
  ::setenv("XDG_CACHE_HOME", disk.c_str(), 1);
  const std::string folder = disk + "/tembrix";
  constexpr std::int32_t frames = 500'000;  // 12 MB of arrays
  const std::string source = dir.filePath(QStringLiteral("source.wav")).toStdString();
  writeWav(source, 44100, 16, 2, frames, sampleOf);
  const std::string before = contentsOf(source);
  const auto open = [&](TTembrixDocument& doc) {
    EXPECT_TRUE(doc.AcquireLibrary());
    doc.arReportPath = QString::fromStdString(source);
    doc.SetMemoryProbe([] { return Tembrix::MemoryBesideArrays(frames) + MiB; });
    return refusalOf(doc);
  };
  TTembrixDocument cut, saved, third;
  ASSERT_EQ(open(cut), "");
  ASSERT_EQ(open(saved), "");
  ASSERT_TRUE(cut.OnDisk() && saved.OnDisk());
  ASSERT_NO_FATAL_FAILURE(punchFilesIn(folder, image));
  ASSERT_TRUE(fillUp(backing));

  EXPECT_EQ(open(third), "Запись не открыта: не удалось записать её в папку «" + folder + "» на диске: на диске нет места.");
  EXPECT_FALSE(third.arTimeLine->Loaded());

  const std::string target = dir.filePath(QStringLiteral("saved.wav")).toStdString();
  const std::string refused = "Запись не сохранена: диск с папкой «" + folder + "», где хранились её отсчёты, отказал (на "
                              "диске нет места), и часть отсчётов могла быть потеряна. Ничего не записано. Откройте файл заново.";
  EXPECT_EQ(cut.Damage(), 0);
  try {
    cut.RemoveFrames(250'000, 251'000);  // the frames after it, fewer, move through many slices
    ADD_FAILURE() << "the cut reported nothing";
  } catch (const ECacheDiskFailure& e) {
    EXPECT_STREQ(e.what(), ("Вырезание не выполнено: не удалось записать запись в папку «" + folder + "» на диске: на "
                            "диске нет места. Запись повреждена, сохранить её нельзя; откройте файл заново.").c_str());
  }
  EXPECT_EQ(cut.arWAVENOP, frames) << "the count changed before the frames had moved";
  EXPECT_EQ(cut.Damage(), ENOSPC);
  for (TTembrixDocument* doc : {&cut, &saved}) {
    SCOPED_TRACE(doc == &cut ? "cut" : "damaged while saved");
    int written = 0;
    try {
      // Once the save is under way, a page of the recording is changed, and
      // writing it back fails.
      doc->SaveTo(target, [&](double) { *static_cast<volatile double*>(doc->arLeftCH) = ++written; });
      ADD_FAILURE() << "saved";
    } catch (const ECacheDiskFailure& e) {
      EXPECT_EQ(e.what(), refused);
    }
    EXPECT_EQ(written > 0, doc == &saved) << "the damaged recording was written";
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  EXPECT_TRUE(contentsOf(source) == before) << "the source file changed";
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"source.wav", "tones.wav"}));
}

// A cut that moved the frames before it forward gave their room on disk
// back; once the disk is full, its undo is refused before anything changes,
// and once there is room again it goes through.
TEST_F(DocumentMemory, AnUndoWithoutTheRoomItGaveUpChangesNothing) {
  ScratchMounts mounts;
  const std::string disk = cache.filePath(QStringLiteral("disk")).toStdString();
  if (!mounts.Image("ext4", disk + ".img", 64 * MiB, disk, "-q")) GTEST_SKIP() << mounts.why();
  ::setenv("XDG_CACHE_HOME", disk.c_str(), 1);
  constexpr std::int32_t frames = 500'000;
  const std::string source = dir.filePath(QStringLiteral("source.wav")).toStdString();
  writeWav(source, 44100, 16, 2, frames, sampleOf);
  TTembrixDocument doc;
  ASSERT_TRUE(doc.AcquireLibrary());
  doc.arReportPath = QString::fromStdString(source);
  doc.SetMemoryProbe([] { return Tembrix::MemoryBesideArrays(frames) + MiB; });
  ASSERT_TRUE(doc.ReadFile() && doc.OnDisk());
  doc.RemoveFrames(1000, 201'000);  // the 1000 frames before it move
  ASSERT_TRUE(doc.CanUndo());
  ASSERT_TRUE(fillUp(disk));
  try {
    doc.UndoCut();
    ADD_FAILURE() << "undone without room";
  } catch (const ECacheDiskFailure& e) {
    EXPECT_EQ(e.what(), "Вырезание не отменено: диск с папкой «" + disk + "/tembrix» не может вернуть место, которое "
                        "занимал вырезанный участок: на диске нет места. Запись не изменена.");
  }
  EXPECT_TRUE(doc.arWAVENOP == frames - 200'000 && doc.arLeftCH[999] == sampleOf(999, 0) &&
              doc.arLeftCH[1000] == sampleOf(201'000, 0) && doc.Damage() == 0 && doc.CanUndo());
  std::filesystem::remove(disk + "/filler");
  doc.UndoCut();
  EXPECT_EQ(doc.arWAVENOP, frames);
  for (std::int32_t i = 0; i < frames; ++i)
    ASSERT_TRUE(doc.arLeftCH[i] == sampleOf(i, 0) && doc.arRightCH[i] == sampleOf(i, 1)) << i;
  EXPECT_EQ(doc.Damage(), 0);
}

// The data of a WAV file: what follows the "data" chunk's header.
std::string samplesOf(const std::string& path) {
  const std::string bytes = contentsOf(path);
  const std::size_t at = bytes.find("data");
  return at == std::string::npos ? "" : bytes.substr(at + 8);
}

// Two recordings the group cannot hold both: the first (48 MB of arrays)
// opens in memory; the second, whose arrays (192 MB) exceed the group's limit,
// opens from the disk, shows its whole view, and is cut and saved as sox cuts it.
TEST_F(DocumentMemory, ARecordingLargerThanItsMemoryGroupOpensBesideAnotherCutsAndSavesFromDisk) {
  const MemoryGroup group("tembrix-disk-test", 160 * MiB);
  if (!group.why().empty()) GTEST_SKIP() << group.why();
  constexpr std::int32_t frames = 8'000'000, n1 = 800'000, n2 = n1 + 44'100;
  const std::string small = dir.filePath(QStringLiteral("small.wav")).toStdString();
  const std::string big = dir.filePath(QStringLiteral("big.wav")).toStdString();
  writeWav(small, 44100, 16, 2, 2'000'000, sampleOf);
  writeWav(big, 44100, 16, 2, frames, sampleOf);
  const std::string saved = dir.filePath(QStringLiteral("saved.wav")).toStdString();
  EXPECT_EQ(inChild([&]() -> std::string {
    TTembrixDocument first, doc;
    for (auto [d, path] : {std::pair{&first, small}, {&doc, big}}) {
      d->arReportPath = QString::fromStdString(path);
      if (!d->AcquireLibrary() || !d->ReadFile()) return "not loaded: " + path;
    }
    if (first.OnDisk() || !doc.OnDisk() || first.arLeftCH[1'999'999] != sampleOf(1'999'999, 0)) return "misplaced";
    std::printf("the group's peak after the loads: %llu MiB\n", static_cast<unsigned long long>(group.peak() / MiB));
    std::fflush(stdout);
    const std::optional<TWaveformPoints> whole = WaveformPoints(doc, 0, doc.arWAVENOP);
    if (!whole || whole->Left.Y.empty() || !SpectrogramColumns(doc, 0, doc.arWAVENOP)) return "no whole view";
    doc.RemoveFrames(n1, n2);
    doc.SaveTo(saved);
    return "";
  }, &group), Survived);
  // Past the loads the page cache fills the group with clean pages, which it drops.
  std::printf("the group's peak: %llu MiB\n", static_cast<unsigned long long>(group.peak() / MiB));
  const std::string byTool = dir.filePath(QStringLiteral("sox.wav")).toStdString();
  const std::string cut = "sox " + big + " " + byTool + " trim 0 =" + std::to_string(n1) + "s =" + std::to_string(n2) + "s";
  ASSERT_EQ(std::system(cut.c_str()), 0) << cut;
  const std::string ours = samplesOf(saved), theirs = samplesOf(byTool);
  EXPECT_EQ(ours.size(), std::size_t{4} * (frames - (n2 - n1)));
  EXPECT_TRUE(ours == theirs) << "the saved samples differ from sox's cut";
}

// A real memory group of 64 MiB: a process in it that opens a recording
// wanting 800 MB and its summaries gets the message, where it used to be
// killed while filling the buffers.
TEST_F(DocumentMemory, AProcessInASmallMemoryGroupIsRefusedAndSurvives) {
  const MemoryGroup group("tembrix-document-test", 64 * MiB);
  if (!group.why().empty()) GTEST_SKIP() << group.why();
  const QString path = sparseRecording(dir, 100000000u);  // 25 M frames
  EXPECT_EQ(inChild([&]() -> std::string {
    try {
      TTembrixDocument doc;
      if (!doc.AcquireLibrary()) return "no library";
      doc.arReportPath = path;
      doc.ReadFile();
      return "loaded";
    } catch (const ENotEnoughMemory& e) {
      return std::string(e.what()).starts_with("Недостаточно памяти и места на диске для записи (") ? "" : e.what();
    } catch (...) {
      return "another failure";
    }
  }, &group), Survived);
}

}  // namespace
