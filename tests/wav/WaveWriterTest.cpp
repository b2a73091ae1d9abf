/*
 * Tests the writer, which saves a time line and two channel buffers as a 16-bit stereo PCM file,
 * and the header functions, which use a plain RIFF header while its size fits 32 bits and an RF64
 * header past that. Each test builds its buffers with the library's allocator, writes into the
 * fixture's temporary folder, then compares the bytes with expectedHeader or reads them back with
 * load. Creating a file that exists or lies in a missing folder raises EFCreateError, and a write
 * stopped by the file size limit raises EWriteError and leaves no file behind.
 */
#include "WaveTestSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

using namespace wavtest;

namespace {

class WaveWriter : public ::testing::Test {
 protected:
  TempDir dir;

  // Buffers from the library holding the given values.
  static pDoubleArray make(const std::vector<double>& values) {
    // One spare element, so an empty list still asks the library for a buffer of one element.
    pDoubleArray p = IPPDynamic::IIPP_MallocDouble(int(values.size()) + 1);
    for (std::size_t i = 0; i < values.size(); ++i) p[i] = values[i];
    return p;
  }
  static pDoubleArray timeLine(int frames, std::uint32_t rate) {
    std::vector<double> t;
    // Frame j sits at (j + 1) / rate seconds, worked in long double as fillRamps does; at 22050 Hz
    // the first time is 1/22050.
    for (int j = 0; j < frames; ++j) t.push_back(double((j + 1) / static_cast<long double>(rate)));
    return make(t);
  }
};

// Four bytes per stereo 16-bit frame, so the byte rate is rate * 4, and the RIFF size is data +
// 36, the 44-byte header less "RIFF" and its own size; 3 frames give data 12, RIFF size 48 and a
// 56-byte file.
std::string expectedHeader(std::uint32_t rate, std::uint32_t frames) {
  return "RIFF" + le32(frames * 4 + 36) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(rate) +
         le32(rate * 4) + le16(4) + le16(16) + "data" + le32(frames * 4);
}

TEST_F(WaveWriter, ThreeFramesMakeA56ByteFileWithLeftThenRight) {
  Buffers b;
  b.time = timeLine(3, 22050);
  b.left = make({1, -2, 300});
  b.right = make({-1, 2, -300});
  std::string path = dir.file("out.wav");
  WaveFile::SaveDataToWavFile(path, false, b.time, b.left, b.right, 3);
  std::string bytes = readFile(path);
  ASSERT_EQ(bytes.size(), 56u);
  // Samples are interleaved per frame, left first.
  EXPECT_EQ(bytes, expectedHeader(22050, 3) + Riff::pcm16({1, -1, -2, 2, 300, -300}));
}

TEST_F(WaveWriter, RoundsTiesToEvenAndKeepsTheLowSixteenBits) {
  Buffers b;
  b.time = timeLine(6, 22050);
  b.left = make({1.5, 2.5, -0.5, 32768, 65537, -32769});
  b.right = make({-1.5, 0.49999999999999994, 3.5, -32768.4, 70000, 1e6});
  std::string path = dir.file("round.wav");
  WaveFile::SaveDataToWavFile(path, false, b.time, b.left, b.right, 6);
  // Halves go to the even neighbour (2.5 to 2, -0.5 to 0), and out-of-range values keep their low
  // 16 bits: 65537 gives 1, 70000 - 65536 gives 4464, 1e6 - 15 * 65536 gives 16960, 32768 wraps to
  // -32768.
  EXPECT_EQ(readFile(path).substr(44), Riff::pcm16({2, -2, 2, 0, 0, 4, -32768, -32768, 1, 4464, 32767, 16960}));
}

TEST_F(WaveWriter, DeclaresTheRecordingsOwnRate) {
  for (std::uint32_t rate : {8000u, 44100u, 96000u}) {
    Buffers b;
    b.time = timeLine(2, rate);
    b.left = make({1, 2});
    b.right = make({3, 4});
    std::string path = dir.file("r" + std::to_string(rate) + ".wav");
    WaveFile::SaveDataToWavFile(path, false, b.time, b.left, b.right, 2);
    EXPECT_EQ(readFile(path).substr(0, 44), expectedHeader(rate, 2));
  }
}

TEST_F(WaveWriter, ARecordingCutToNothingDeclaresTheRateOfItsTimeLine) {
  Buffers b;
  b.time = timeLine(4, 8000);
  b.left = make({});
  b.right = make({});
  // No frames are saved, yet the header still takes 8000 from the four-frame time line.
  WaveFile::SaveDataToWavFile(dir.file("cut.wav"), false, b.time, b.left, b.right, 0);
  EXPECT_EQ(readFile(dir.file("cut.wav")), expectedHeader(8000, 0));
}

TEST_F(WaveWriter, WithoutATimeLineDeclares22050) {
  Buffers b;
  b.left = make({5});
  b.right = make({6});
  // A null time line falls back to 22050.
  WaveFile::SaveDataToWavFile(dir.file("a.wav"), false, b.time, b.left, b.right, 1);
  EXPECT_EQ(readFile(dir.file("a.wav")), expectedHeader(22050, 1) + Riff::pcm16({5, 6}));
  WaveFile::SaveDataToWavFile(dir.file("empty.wav"), false, b.time, b.left, b.right, 0);
  EXPECT_EQ(readFile(dir.file("empty.wav")), expectedHeader(22050, 0));
}

TEST_F(WaveWriter, NeverReplacesAnExistingFile) {
  Buffers b;
  b.time = timeLine(1, 8000);
  b.left = make({1});
  b.right = make({2});
  // The file exists before the save, so the save must refuse it rather than truncate it.
  std::string path = dir.write("keep.wav", "precious");
  try {
    WaveFile::SaveDataToWavFile(path, false, b.time, b.left, b.right, 1);
    FAIL();
  } catch (const WaveFile::EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\". File exists");
  }
  EXPECT_EQ(readFile(path), "precious");

  std::string nowhere = dir.file("no/such/folder.wav");
  try {
    WaveFile::SaveDataToWavFile(nowhere, false, b.time, b.left, b.right, 1);
    FAIL();
  } catch (const WaveFile::EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + nowhere + "\". No such file or directory");
  }
}

TEST_F(WaveWriter, AFailedWriteRemovesThePartialFile) {
  const int frames = 100000;  // 400 KB, far beyond the limit below
  Buffers b;
  b.time = timeLine(frames, 8000);
  b.left = make(std::vector<double>(frames, 1.0));
  b.right = make(std::vector<double>(frames, 2.0));
  std::string path = dir.file("big.wav");

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 100000 bytes is well below the 400044 the file needs, so the write fails partway through.
  small.rlim_cur = 100000;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // let write() fail with EFBIG instead
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    WaveFile::SaveDataToWavFile(path, false, b.time, b.left, b.right, frames);
  } catch (const WaveFile::EWriteError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(message, "Cannot write file \"" + path + "\". File too large");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WaveHeader, PlainWhileTheRiffSizeFits32BitsThenRf64) {
  // From no frames to the largest plain file (RIFF size 0xFFFFFFFC), past the six
  // hours at 44.1 kHz (3.8 GB) that a signed size refused, then RF64 up to the
  // most frames a recording holds.
  const std::string rf64Tail = expectedHeader(44100, 0).substr(12, 28) + le32(0xFFFFFFFF);
  // 952560000 frames are six hours at 44.1 kHz; 1073741814 * 4 + 36 is 0xFFFFFFFC, the last size
  // that fits; one frame more reaches 2^32 and needs RF64.
  for (const std::int32_t frames : {0, 3, 952'560'000, 1'073'741'814, 1'073'741'815, INT32_MAX}) {
    SCOPED_TRACE(frames);
    const std::string header = WaveFile::WaveHeader(frames, 44100);
    const std::uint64_t data = 4 * std::uint64_t(frames);
    if (data + 36 <= 0xFFFFFFFF) {
      EXPECT_EQ(header, expectedHeader(44100, std::uint32_t(frames)));
      continue;
    }
    // The 80-byte RF64 header puts data + 72 (80 - 8 + data), the data size and the frame count in
    // "ds64" with an empty table, then the same "fmt " chunk and a "data" size of 0xFFFFFFFF.
    EXPECT_EQ(header, "RF64" + le32(0xFFFFFFFF) + "WAVEds64" + le32(28) + le64(data + 72) + le64(data) +
                          le64(std::uint64_t(frames)) + le32(0) + rf64Tail);
    EXPECT_EQ(header, WaveFile::Rf64Header(frames, 44100));
  }
  EXPECT_EQ(WaveFile::WaveHeader(1'073'741'814, 44100).substr(4, 4), le32(0xFFFFFFFC));
}

TEST_F(WaveWriter, SaveThenLoadKeepsEverySampleAndTheRate) {
  // Saved as it is, and the same samples after the header of an RF64 file.
  for (std::uint32_t rate : {8000u, 44100u}) {
    const int F = 5000;
    std::vector<double> left, right;
    for (int k = 0; k < F; ++k) {
      // (k * 131) % 65536 - 32768 covers the whole signed 16-bit range, so every value survives
      // the round trip unchanged.
      left.push_back(double((k * 131) % 65536 - 32768));
      right.push_back(double(32767 - (k * 71) % 65536));
    }
    Buffers b;
    b.time = timeLine(F, rate);
    b.left = make(left);
    b.right = make(right);
    std::string path = dir.file("rt" + std::to_string(rate) + ".wav");
    WaveFile::SaveDataToWavFile(path, false, b.time, b.left, b.right, F);
    // The saved samples after the 44-byte plain header are put behind an RF64 header, so both
    // layouts must load to the same samples.
    const std::string rf64 = dir.write("rf64.wav", WaveFile::Rf64Header(F, std::int32_t(rate)) + readFile(path).substr(44));

    for (const std::string& saved : {path, rf64}) {
      Loaded r = load(saved);
      ASSERT_TRUE(r.isWave);
      EXPECT_EQ(r.info.SampleRate, rate);
      EXPECT_EQ(r.info.BitsPerSample, 16);
      EXPECT_EQ(r.info.FileLen, readFile(saved).size());
      ASSERT_EQ(r.frames, F);
      EXPECT_EQ(r.left, left);
      EXPECT_EQ(r.right, right);
      // The time line load rebuilds from the file's rate must equal the one written, double for
      // double.
      EXPECT_EQ(r.time, std::vector<double>(b.time, b.time + F));
    }
  }
}

}  // namespace
