// The open's memory budget: the document asks what the process can still be
// given before the reader allocates anything, and refuses what cannot fit.
#include "editor/TembrixDocument.h"
#include "wav/AvailableMemory.h"
#include "wav/WaveFile.h"
#include "MemoryGroup.h"
#include "WaveBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

TEST(DocumentMemory, ARecordingLargerThanTheMemoryAvailableIsRefusedBeforeAnythingIsAllocated) {
  QTemporaryDir dir;
  TTembrixDocument doc;
  ASSERT_TRUE(doc.AcquireLibrary());
  // 100000 frames: three buffers of 131072 doubles, their summaries and the
  // toolkit's margin. One byte less is refused, and the document stays empty.
  doc.arReportPath = dir.filePath(QStringLiteral("mid.wav"));
  writeWav(doc.arReportPath.toStdString(), 8000, 16, 1, 100000, [](std::int64_t, int) { return 5; });
  const std::uint64_t need = Tembrix::OpenMemoryNeed(100000);
  EXPECT_EQ(need, 3 * 131072 * 8 + Tembrix::SummaryBytes(100000) + 64 * MiB);
  doc.SetMemoryProbe([need] { return need - 1; });
  EXPECT_THROW(doc.ReadFile(), ENotEnoughMemory);
  EXPECT_EQ(doc.arWAVENOP, 0);
  EXPECT_EQ(doc.arLeftCH, nullptr);
  doc.SetMemoryProbe([need] { return need; });
  EXPECT_TRUE(doc.ReadFile());
  EXPECT_EQ(doc.arWAVENOP, 100000);

  // 400 MB of declared samples want 3 × 2^27 doubles, 3 GiB, in a 1 GiB
  // machine: the loaded recording goes, and the message gives the need (the
  // buffers, 34 MiB of summaries and the margin).
  doc.arReportPath = sparseRecording(dir, 400000000u);
  doc.SetMemoryProbe([] { return 1024 * MiB; });
  try {
    doc.ReadFile();
    FAIL() << "loaded";
  } catch (const ENotEnoughMemory& e) {
    EXPECT_STREQ(e.what(), "Недостаточно памяти для записи (3170 МБ). Закройте другие окна или освободите память.");
  }
  EXPECT_EQ(doc.arWAVENOP, 0);
  EXPECT_EQ(doc.arLeftCH, nullptr);
}

// A real memory group of 64 MiB: a process in it that opens a recording
// wanting 800 MB gets the message, where it used to be killed while filling
// the buffers.
TEST(DocumentMemory, AProcessInASmallMemoryGroupIsRefusedAndSurvives) {
  const MemoryGroup group("tembrix-document-test", 64 * MiB);
  if (!group.why().empty()) GTEST_SKIP() << group.why();
  QTemporaryDir dir;
  const QString path = sparseRecording(dir, 100000000u);  // 25 M frames
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!MemoryGroup::join(group.procs().c_str())) ::_exit(3);
    if (WaveFile::SystemAvailableMemory() > 64 * MiB) ::_exit(4);
    try {
      TTembrixDocument doc;
      if (!doc.AcquireLibrary()) ::_exit(5);
      doc.arReportPath = path;
      doc.ReadFile();
      ::_exit(1);
    } catch (const ENotEnoughMemory& e) {
      ::_exit(std::string(e.what()).starts_with("Недостаточно памяти для записи (") ? 0 : 6);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
