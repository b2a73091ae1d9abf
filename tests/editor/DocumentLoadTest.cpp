// Loading a recording: no descriptor outlives the load, a file cut short while
// it loads gives the frames still there, and frames of any width are
// summarised while they load as a fresh build of them would be.
#include "editor/TembrixDocument.h"
#include "editor/TembrixSummary.h"
#include "dsp/LoadExternal.h"
#include "ProcessStatus.h"
#include "SameSummary.h"
#include "WaveBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

using wavtest::Riff;

namespace {

std::int64_t sampleOf(std::int64_t frame, int channel) {
  return channel > 1 ? 0 : (frame * (channel ? 7919 : 104729)) % 65536 - 32768;
}

struct ECancel : std::runtime_error {
  ECancel() : std::runtime_error("cancelled") {}
};

class DocumentLoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(doc.AcquireLibrary()); }
  std::string path(const char* name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }
  // A 16-bit stereo recording of `frames` frames of sampleOf.
  std::string recording(std::int64_t frames) const {
    wavtest::writeWav(path("r.wav"), 44100, 16, 2, frames, sampleOf);
    return path("r.wav");
  }
  bool read(const std::string& file, const TProgress& progress = {}) {
    doc.arReportPath = QString::fromStdString(file);
    return doc.ReadFile(progress);
  }
  // Every frame the document holds is the file's.
  void expectFramesOfTheFile() const {
    for (std::int32_t i = 0; i < doc.arWAVENOP; ++i)
      if (doc.arLeftCH[i] != sampleOf(i, 0) || doc.arRightCH[i] != sampleOf(i, 1)) FAIL() << "frame " << i;
  }

  QTemporaryDir dir;
  TTembrixDocument doc;
};

TEST_F(DocumentLoad, NoDescriptorStaysOpenAfterALoadHoweverItEnds) {
  const std::string pcm = Riff().fmt(2, 8000, 16).data16({1, 2, 3, 4}).bytes();
  const TProgress cancel = [](double) { throw ECancel(); };
  const struct {
    std::string bytes;
    TProgress progress;
    bool fails;
    std::string reason;  // why nothing loaded
  } cases[] = {
      {pcm, {}, false, ""},
      {"not a recording", {}, false, "Файл не является файлом WAV."},
      {"RF64" + pcm.substr(4), {}, false,
       "Файл WAV с 64-битными размерами (RF64) повреждён: в его начале нет целого блока размеров «ds64»."},
      {Riff().fmt(2, 8000, 16).data16({}).bytes(), {}, false, "В файле нет звуковых данных."},
      {Riff().fmt(2, 8000, 16).vctr(0, 0, 1, 13, 24).data16({1, 2}).bytes(), {}, true, ""},
      {Riff().fmt(0, 8000, 16).data16({1, 2}).bytes(), {}, true, ""},
      {pcm, cancel, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    std::ofstream(path("c.wav"), std::ios::binary) << c.bytes;
    const std::ptrdiff_t before = openDescriptors();
    try {
      EXPECT_EQ(read(path("c.wav"), c.progress), c.reason.empty());
      EXPECT_FALSE(c.fails);
      EXPECT_EQ(doc.NothingLoadedReason(), c.reason);
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(c.fails);
    }
    EXPECT_EQ(openDescriptors(), before);
  }
}

TEST_F(DocumentLoad, ACancelledLoadGivesItsMemoryBack) {
  const std::string file = recording(1'500'001);
  const long long residentBefore = statusBytes("VmRSS:");
  EXPECT_THROW(read(file, [](double f) {
                 if (f > 0.6) throw ECancel();
               }),
               ECancel);
  // Of the 3 x 16 MiB more than half was touched; the address checker's shadow takes some.
  EXPECT_LT(statusBytes("VmRSS:") - residentBefore, 12 << 20);
  EXPECT_EQ(doc.arWAVENOP, 0);
}

TEST_F(DocumentLoad, AFileCutShortWhileItLoadsGivesTheWholeFramesStillThere) {
  // One thread, and two: cut in the half the reporting thread reads (before it
  // gets there: exactly the frames kept) and in the other one (which may have read
  // a little past the cut by then).
  const struct {
    std::int64_t frames, kept;
    bool exact;
  } cases[] = {{100'000, 60'000, true}, {1'500'001, 375'000, true}, {1'500'001, 1'400'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    const std::string file = recording(c.frames);
    bool cut = false;
    ASSERT_TRUE(read(file, [&](double) {
      if (!std::exchange(cut, true)) {
        ASSERT_EQ(::truncate(file.c_str(), 44 + 4 * c.kept + 2), 0);
      }
    }));
    const std::int32_t got = doc.arWAVENOP;
    EXPECT_TRUE(c.exact ? got == c.kept : got >= c.kept && got < c.frames) << got;
    expectFramesOfTheFile();
    EXPECT_NE(doc.LoadNotice().find("(" + std::to_string(got) + " из " + std::to_string(c.frames) + " отсчётов)"),
              std::string::npos) << doc.LoadNotice();
    if (got == 60'000) {
      EXPECT_EQ(doc.LoadNotice(), "Файл стал короче, пока его читали: загружено 0:00:01,360 из 0:00:02,267 (60000 из "
                                  "100000 отсчётов). Открыто то, что удалось прочитать.");
    }
    // The summary ends where the frames read end.
    Tembrix::TRecordingSummary fresh;
    fresh.Build(doc.arLeftCH, doc.arRightCH, got);
    EXPECT_TRUE(sameSummary(doc.Summary(), fresh));
  }
}

}  // namespace
