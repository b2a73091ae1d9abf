// Where a recording's arrays live: in memory when it can hold the frames the
// reader fills, else in an unnamed file in the cache folder; refused, before
// anything is allocated, only when neither can hold them.
#include "editor/TembrixDocument.h"
#include "editor/TembrixViews.h"
#include "wav/WaveFile.h"
#include "MemoryGroup.h"
#include "WaveBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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

// Each test's cache folder: in the working folder, which is on a disk (the
// temporary folder may be held in memory), or on a file system of its own.
class DocumentMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cache.isValid());
    ::setenv("XDG_CACHE_HOME", cache.path().toUtf8().constData(), 1);
    if (Tembrix::DiskFolder().empty()) GTEST_SKIP() << "the working folder is held in memory";
    recording = dir.filePath(QStringLiteral("tones.wav"));
    writeWav(recording.toStdString(), 8000, 16, 2, 100000, sampleOf);
  }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }
  std::size_t filesInCache() const {
    const std::filesystem::path folder = Tembrix::DiskFolder();
    return std::distance(std::filesystem::directory_iterator(folder), {});
  }

  QTemporaryDir cache{QDir::currentPath() + QStringLiteral("/cache-XXXXXX")};
  QTemporaryDir dir;
  QString recording;
};

TEST_F(DocumentMemory, ArraysGoToDiskWhenMemoryCannotHoldTheFramesAndHoldTheSameSamples) {
  // The need counts the frames the reader fills (100000 of the arrays' room
  // for 131072), their summaries and the toolkit's margin.
  const std::uint64_t need = Tembrix::OpenMemoryNeed(100000);
  EXPECT_EQ(need, 3 * 100000 * 8 + Tembrix::SummaryBytes(100000) + 64 * MiB);
  for (const bool onDisk : {false, true}) {
    SCOPED_TRACE(onDisk);
    TTembrixDocument doc;
    ASSERT_TRUE(doc.AcquireLibrary());
    doc.arReportPath = recording;
    doc.SetMemoryProbe([need, onDisk] { return onDisk ? need - 1 : need; });
    ASSERT_TRUE(doc.ReadFile());
    EXPECT_EQ(doc.OnDisk(), onDisk);
    ASSERT_EQ(doc.arWAVENOP, 100000);
    for (const std::int32_t i : {0, 2047, 2048, 50000, 99999}) {
      EXPECT_EQ(doc.arLeftCH[i], sampleOf(i, 0)) << i;
      EXPECT_EQ(doc.arRightCH[i], sampleOf(i, 1)) << i;
      EXPECT_EQ(doc.arTimeLine[i], (i + 1) / 8000.0) << i;
    }
    Tembrix::TRecordingSummary fresh;
    fresh.Build(doc.arLeftCH, doc.arRightCH, doc.arWAVENOP);
    ASSERT_EQ(doc.Summary().Blocks().size(), fresh.Blocks().size());
    for (std::size_t b = 0; b < fresh.Blocks().size(); ++b) {
      ASSERT_EQ(doc.Summary().Blocks()[b].Whole[1].Low, fresh.Blocks()[b].Whole[1].Low) << b;
      ASSERT_EQ(doc.Summary().Power()[b], fresh.Power()[b]) << b;
    }
    EXPECT_EQ(filesInCache(), 0u) << "the arrays' file has no name";
  }
}

TEST_F(DocumentMemory, ACacheFolderThatCannotHoldTheArraysGivesTheRefusalAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  // A file system of 4 MiB in memory, which never takes arrays, and one of
  // 4 MiB on a loop device, too small for 2.4 MB of frames at their room.
  const std::filesystem::path small = cache.filePath(QStringLiteral("small")).toStdString();
  const std::string image = dir.filePath(QStringLiteral("small.img")).toStdString();
  std::filesystem::create_directory(small);
  for (const std::string& mount :
       {"mount -t tmpfs -o size=4m tmpfs " + small.string(),
        "truncate -s 4M " + image + " && mkfs.ext4 -q " + image + " && mount -o loop " + image + " " + small.string()}) {
    SCOPED_TRACE(mount);
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount: " << mount;
    ::setenv("XDG_CACHE_HOME", small.c_str(), 1);
    TTembrixDocument doc;
    ASSERT_TRUE(doc.AcquireLibrary());
    doc.arReportPath = recording;
    doc.SetMemoryProbe(besideArraysOnly);
    try {
      doc.ReadFile();
      ADD_FAILURE() << "loaded";
    } catch (const ENotEnoughMemory& e) {
      EXPECT_STREQ(e.what(), "Недостаточно памяти и места на диске для записи (67 МБ). Закройте другие окна или "
                             "освободите место на диске.");
    }
    EXPECT_EQ(doc.arWAVENOP, 0);
    EXPECT_EQ(doc.arLeftCH, nullptr);
    const bool empty = !std::filesystem::exists(small / "tembrix") || std::filesystem::is_empty(small / "tembrix");
    EXPECT_TRUE(empty);
    std::system(("umount " + small.string()).c_str());
  }
}

// Runs `child` in a forked process, in `group` when given, and returns its exit
// status; −signal when a signal ended it.
int inChild(const MemoryGroup* group, const std::function<int()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (group && !MemoryGroup::join(group->procs().c_str())) ::_exit(90);
    ::_exit(child());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(DocumentMemory, AKillDuringADiskBackedOpenLeavesNothingInTheCacheFolder) {
  const int status = inChild(nullptr, [&] {
    TTembrixDocument doc;
    if (!doc.AcquireLibrary()) return 1;
    doc.arReportPath = recording;
    doc.SetMemoryProbe(besideArraysOnly);
    doc.ReadFile([](double done) {
      if (done > 0.5) ::raise(SIGKILL);
    });
    return 2;
  });
  EXPECT_EQ(status, -SIGKILL);
  EXPECT_EQ(filesInCache(), 0u);
}

// The data of a WAV file: what follows the "data" chunk's header.
std::string samplesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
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
  const int status = inChild(&group, [&] {
    TTembrixDocument first, doc;
    for (auto [d, path] : {std::pair{&first, small}, {&doc, big}}) {
      d->arReportPath = QString::fromStdString(path);
      if (!d->AcquireLibrary() || !d->ReadFile()) return 1;
    }
    if (first.OnDisk() || !doc.OnDisk() || first.arLeftCH[1'999'999] != sampleOf(1'999'999, 0)) return 2;
    std::printf("the group's peak after the loads: %llu MiB\n", static_cast<unsigned long long>(group.peak() / MiB));
    std::fflush(stdout);
    const std::optional<TWaveformPoints> whole = WaveformPoints(doc, 0, doc.arWAVENOP);
    if (!whole || whole->Left.Y.empty() || !SpectrogramColumns(doc, 0, doc.arWAVENOP)) return 3;
    doc.RemoveFrames(n1, n2);
    doc.SaveTo(saved);
    return 0;
  });
  EXPECT_EQ(status, 0);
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
  const int status = inChild(&group, [&] {
    try {
      TTembrixDocument doc;
      if (!doc.AcquireLibrary()) return 5;
      doc.arReportPath = path;
      doc.ReadFile();
      return 1;
    } catch (const ENotEnoughMemory& e) {
      return std::string(e.what()).starts_with("Недостаточно памяти и места на диске для записи (") ? 0 : 6;
    } catch (...) {
      return 2;
    }
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
