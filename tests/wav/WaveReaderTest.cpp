/*
 * Tests a WAV reader in two calls: GetWaveInfo walks the RIFF chunks, keeps the file open and
 * fills a TWaveInfo, and ReadWaveData then turns the samples into left and right arrays of
 * doubles, hands out 16-bit stretches and reports progress. Most tests build files with the Riff
 * helper, write them into the fixture's TempDir and go through load, which makes both calls and
 * gathers the channels, time line and date into a Loaded. The tests cover the chunk walk, sample
 * widths, the time line, long and cut-short files, page-cache release, VCTR dates and errors.
 * Several tests load one file after another to show that no value from the earlier file survives
 * into the next.
 */
#include "ScratchMounts.h"
#include "WaveTestSupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <cstring>
#include <tuple>
#include <ctime>

using namespace wavtest;

namespace {

::testing::Environment* const library = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// Each test gets its own TempDir; no state is shared between tests except what the reader itself
// keeps from one load to the next.
class WaveReader : public ::testing::Test {
 protected:
  TempDir dir;
};

// Interleaved samples stepping by 37 from -20000 and wrapping modulo 65536, so a ramp covers the
// whole 16-bit range; for 1000 stereo frames the last one is 1999 * 37 - 20000 = 53963, stored as
// -11573.
std::vector<std::int16_t> ramp(int frames, int channels) {
  std::vector<std::int16_t> s;
  for (int k = 0; k < frames * channels; ++k) s.push_back(std::int16_t(k * 37 - 20000));
  return s;
}

// ---- the chunk walk -------------------------------------------------------------

TEST_F(WaveReader, SkipsUnknownChunksAndIgnoresThoseAfterData) {
  // Layout: a 12-byte RIFF header, then LIST at 8 + 26 = 34 bytes, fmt at 8 + 16 = 24, and the
  // data header of 8 bytes, so the first sample byte sits at 78.
  auto path = dir.write("a.wav", Riff()
                                     .chunk("LIST", std::string(26, 'i'))
                                     .fmt(2, 8000, 16)
                                     .data16({1, 2, 3, 4})
                                     .chunk("junk", "xyzw")
                                     .bytes());
  Loaded r = load(path);
  ASSERT_TRUE(r.isWave);
  // DataPos points past the data chunk's header, not at it; DataLen is four 16-bit samples, two
  // stereo frames, and the junk chunk that follows is not read as samples.
  EXPECT_EQ(r.info.DataPos, 12u + 34 + 24 + 8);
  EXPECT_EQ(r.info.DataLen, 8u);
  EXPECT_EQ(r.frames, 2);
  EXPECT_EQ(r.left, (std::vector<double>{1, 3}));
  EXPECT_EQ(r.right, (std::vector<double>{2, 4}));
}

// The builder writes "abc" with no pad byte, and fmt is still found, so the walk steps by exactly
// the declared size of 3 rather than rounding up to 4.
TEST_F(WaveReader, OddSizedChunkHasNoPadByte) {
  auto path = dir.write("a.wav", Riff().chunk("odd!", "abc").fmt(1, 8000, 16).data16({7, -7}).bytes());
  Loaded r = load(path);
  ASSERT_TRUE(r.isWave);
  EXPECT_EQ(r.left, (std::vector<double>{7, -7}));
}

// Each later fmt and data chunk replaces the earlier one entirely: rate, channels and samples all
// come from the second pair.
TEST_F(WaveReader, LaterChunksOverwriteEarlierOnes) {
  auto path = dir.write("a.wav", Riff()
                                     .fmt(2, 8000, 16)
                                     .data16({1, 1})
                                     .fmt(1, 11025, 16)
                                     .data16({5, 6, 7})
                                     .bytes());
  Loaded r = load(path);
  ASSERT_TRUE(r.isWave);
  EXPECT_EQ(r.info.SampleRate, 11025u);
  EXPECT_EQ(r.info.Channels, 1);
  EXPECT_EQ(r.left, (std::vector<double>{5, 6, 7}));
}

TEST_F(WaveReader, FmtChunkLongerThanSixteenBytesIsSkippedWhole) {
  // An 18-byte fmt body: tag 1, one channel, 8000 Hz, 16000 bytes per second, block 2, 16 bits,
  // then an extra size field of 0 that the walk must step over to reach data.
  std::string fmt = le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16) + le16(0);
  auto path = dir.write("a.wav", Riff().chunk("fmt ", fmt).data16({9, 8}).bytes());
  Loaded r = load(path);
  ASSERT_TRUE(r.isWave);
  EXPECT_EQ(r.left, (std::vector<double>{9, 8}));
}

TEST_F(WaveReader, ChunkHeaderCutOffByTheEndEndsTheWalk) {
  // The three bytes "LIS" cannot hold an 8-byte chunk header, so the walk stops there and the
  // chunks already read stand.
  auto path = dir.write("a.wav", Riff().fmt(1, 8000, 16).data16({3, 4}).raw("LIS").bytes());
  Loaded r = load(path);
  ASSERT_TRUE(r.isWave);
  EXPECT_EQ(r.frames, 2);
}

TEST_F(WaveReader, ChunkReachingPastTheEndEndsTheWalk) {
  // The "fmt " inside the oversized chunk's claimed span is never taken.
  auto good = dir.write("good.wav", Riff().fmt(1, 8000, 16).data16({1, 2}).bytes());
  ASSERT_TRUE(load(good).isWave);
  Riff bad;
  // big! declares 1000 bytes but holds none, so the second fmt lies inside a span that runs past
  // the end of the file; the walk stops and the 8000 Hz format stays.
  bad.fmt(1, 8000, 16).data16({1, 2}).chunkDeclaring("big!", 1000, "").fmt(2, 44100, 16);
  Loaded r = load(dir.write("bad.wav", bad.bytes()));
  ASSERT_TRUE(r.isWave);
  EXPECT_EQ(r.info.SampleRate, 8000u);
}

TEST_F(WaveReader, DataRunningPastTheEndYieldsTheWholeFramesPresent) {
  // A recording cut short: the size field still says what was meant to come.
  for (std::uint32_t declared : {0xFFFFFFFFu, 4000u}) {
    // Six samples give 12 bytes plus 3 stray ones, 15 in all; at 4 bytes per stereo frame that is
    // 3 whole frames, and the stray bytes are dropped.
    std::string data = Riff::pcm16({10, 20, 30, 40, 50, 60}) + "\x01\x02\x03";
    auto path = dir.write("cut.wav", Riff().fmt(2, 8000, 16).chunkDeclaring("data", declared, data).bytes());
    Loaded r = load(path);
    ASSERT_TRUE(r.isWave);
    // DataLen keeps the declared size, even 0xFFFFFFFF, while the frame count comes from the bytes
    // actually present.
    EXPECT_EQ(r.info.DataLen, declared);
    EXPECT_EQ(r.frames, 3);
    EXPECT_EQ(r.right, (std::vector<double>{20, 40, 60}));
  }
}

TEST_F(WaveReader, ShorterFileAfterALongerOneShowsNothingOfTheFirst) {
  // Both files are large enough for the reader's memory to be reused between them.
  const int longFrames = 800000, shortFrames = 700000;
  // The long file holds 1000 in every sample; the short one declares an endless data chunk and
  // holds -7, so any leftover 1000 in its tail would show up below.
  auto longPath = dir.write("long.wav", Riff().fmt(2, 44100, 16).data16(std::vector<std::int16_t>(2 * longFrames, 1000)).bytes());
  std::string cut = Riff::pcm16(std::vector<std::int16_t>(2 * shortFrames, -7));
  auto shortPath = dir.write("short.wav", Riff().fmt(2, 44100, 16).chunkDeclaring("data", 0xFFFFFFFFu, cut).bytes());
  ASSERT_EQ(load(longPath).frames, longFrames);
  Loaded r = load(shortPath);
  ASSERT_EQ(r.frames, shortFrames);
  EXPECT_EQ(r.left, std::vector<double>(shortFrames, -7));
  EXPECT_EQ(r.right, std::vector<double>(shortFrames, -7));
  // Loading the long file again afterwards must give all its own values, not the short file's.
  EXPECT_EQ(load(longPath).left, std::vector<double>(longFrames, 1000));
}

TEST_F(WaveReader, MissingChunksLoadNothingAndNeverTakeThePreviousFilesValues) {
  ASSERT_TRUE(load(dir.write("a.wav", Riff().fmt(1, 12000, 16).data16({1}).bytes())).isWave);
  // Data without fmt: still a wave, but with rate 0 and no frames, rather than the 12000 Hz format
  // of the file before.
  Loaded r = load(dir.write("b.wav", Riff().data16({4, 5}).bytes()));
  ASSERT_TRUE(r.isWave);
  EXPECT_EQ(r.info.SampleRate, 0u);
  EXPECT_EQ(r.frames, 0);

  // A data-only file, then a fmt-only one: the second would otherwise read its own
  // header bytes at the first file's data position.
  ASSERT_EQ(load(dir.file("a.wav")).frames, 1);
  EXPECT_EQ(load(dir.write("data.wav", Riff().data16({4, 5, 6, 7}).bytes())).frames, 0);
  // fmt without data after a file with data: DataPos, DataLen and Buffer must all be cleared, not
  // carried over.
  r = load(dir.write("fmt.wav", Riff().fmt(2, 8000, 16).chunk("LIST", std::string(40, 'x')).bytes()));
  ASSERT_TRUE(r.isWave);
  EXPECT_EQ(r.info.DataPos, 0u);
  EXPECT_EQ(r.info.DataLen, 0u);
  EXPECT_EQ(r.frames, 0);
  EXPECT_EQ(r.info.Buffer, nullptr);
}

TEST_F(WaveReader, RefusesWhatIsNotRiffWaveOrNotPcm) {
  const std::string valid = Riff().fmt(1, 8000, 16).data16({1}).bytes();
  std::string notRiff = valid, notWave = valid;
  // Byte 0 starts the RIFF tag and byte 8 the WAVE tag; changing one letter of either is enough to
  // refuse the file.
  notRiff[0] = 'X';
  notWave[8] = 'w';
  EXPECT_FALSE(load(dir.write("1.wav", notRiff)).isWave);
  EXPECT_FALSE(load(dir.write("2.wav", notWave)).isWave);
  EXPECT_FALSE(load(dir.write("3.wav", "")).isWave);
  EXPECT_FALSE(load(dir.write("4.wav", "RIF")).isWave);
  // Format tag 3 (IEEE float) is refused even though its samples are present.
  EXPECT_FALSE(load(dir.write("5.wav", Riff().fmt(1, 8000, 32, 3).data16({1, 1}).bytes())).isWave);
  // A second "fmt " cannot make a refused file acceptable again.
  Loaded twoFormats = load(dir.write("6.wav", Riff().fmt(1, 8000, 32, 3).fmt(1, 8000, 16).bytes()));
  EXPECT_FALSE(twoFormats.isWave);
  // FileLen is still filled in for a refused file and equals the whole file's size.
  EXPECT_EQ(twoFormats.info.FileLen, Riff().fmt(1, 8000, 32, 3).fmt(1, 8000, 16).bytes().size());
}

// ---- sample formats -------------------------------------------------------------

TEST_F(WaveReader, StereoSixteenBitChannelsAndTimeLine) {
  const int F = 1000;
  auto samples = ramp(F, 2);
  auto path = dir.write("s.wav", Riff().fmt(2, 44100, 16).data16(samples).bytes());
  Loaded r = load(path);
  ASSERT_EQ(r.frames, F);
  for (int k = 0; k < F; ++k) {
    ASSERT_EQ(r.left[k], samples[2 * k]);
    ASSERT_EQ(r.right[k], samples[2 * k + 1]);
    // Each entry is the end time of its frame, (k + 1) / rate, divided in long double and then
    // rounded to double, so frame 0 sits at 1/44100 and not at zero.
    ASSERT_EQ(r.time[k], double((k + 1) / 44100.0L)) << k;
  }
  EXPECT_EQ(r.time[0], 1 / 44100.0);
  EXPECT_EQ(r.time[F - 1], F / 44100.0);

  // The second argument swaps the channels; the time line stays the same.
  Loaded swapped = load(path, true);
  EXPECT_EQ(swapped.left, r.right);
  EXPECT_EQ(swapped.right, r.left);
  EXPECT_EQ(swapped.time, r.time);
}

TEST_F(WaveReader, MonoGivesBothChannelsTheSameValues) {
  auto path = dir.write("m.wav", Riff().fmt(1, 8000, 16).data16({-32768, 0, 32767}).bytes());
  Loaded r = load(path);
  EXPECT_EQ(r.left, (std::vector<double>{-32768, 0, 32767}));
  // A mono file gives right the same values as left.
  EXPECT_EQ(r.right, r.left);
}

// 16-bit frames go through a pass of whole steps of eight and then one by one: every
// count, either way round, gives each frame its values and its samples, which
// the summaries are built from.
TEST_F(WaveReader, SixteenBitFramesOfAnyCountGiveTheirValuesAndTheirSamples) {
  // Counts around multiples of eight (7, 8, 9, 15, 16, 17, 33) reach both the eight-at-a-time pass
  // and the one-by-one tail, with tails from 0 to 7 frames.
  for (const int channels : {1, 2})
    for (const int frames : {1, 7, 8, 9, 15, 16, 17, 33, 1000})
      for (const bool reverse : {false, true}) {
        SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames, reverse " << reverse);
        std::vector<std::int16_t> samples(std::size_t(channels * frames));
        // Stepping by 7919 from 32767 with wrap-around gives values that differ from one sample to
        // the next: k = 1 gives 40686, stored as -24850.
        for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = std::int16_t(k * 7919 + 32767);
        const auto path = dir.write("16.wav", Riff().fmt(channels, 8000, 16).data16(samples).bytes());
        TDateTime date;
        WaveFile::TWaveInfo info;
        ASSERT_TRUE(WaveFile::GetWaveInfo(path, date, info));
        std::vector<double> left(frames), right(frames);
        std::vector<std::int16_t> left16(frames), right16(frames);
        // The empty fourth argument leaves out the progress hook; the fifth receives stretches of
        // frames [From, To) with 16-bit pointers, which are copied in at From so every frame is
        // covered once.
        ASSERT_EQ(WaveFile::ReadWaveData(info, reverse, left.data(), right.data(), {},
                                         [&](const WaveFile::TStretch& s) {
                                           std::copy(s.Left16, s.Left16 + (s.To - s.From), &left16[s.From]);
                                           std::copy(s.Right16, s.Right16 + (s.To - s.From), &right16[s.From]);
                                         }),
                  frames);
        for (int j = 0; j < frames; ++j) {
          const std::size_t k = std::size_t(channels * j);
          // For mono, channels - 1 is 0, so first and second are the same sample; for stereo,
          // second is the sample right after first.
          const std::int16_t first = samples[k], second = samples[k + std::size_t(channels - 1)];
          ASSERT_EQ(left[j], reverse ? second : first) << j;
          ASSERT_EQ(right[j], reverse ? first : second) << j;
          // The 16-bit stretch values must equal the doubles written for the same frame.
          ASSERT_EQ(left16[j], left[j]) << j;
          ASSERT_EQ(right16[j], right[j]) << j;
        }
      }
}

TEST_F(WaveReader, EightBitSamplesKeepTheirUnsignedValue) {
  // Stereo 8-bit bytes 00 FF 80 01: left takes 0x00 and 0x80, right takes 0xFF and 0x01, with no
  // shift to signed values.
  auto path = dir.write("8.wav", Riff().fmt(2, 8000, 8).chunk("data", std::string("\x00\xFF\x80\x01", 4)).bytes());
  Loaded r = load(path);
  EXPECT_EQ(r.left, (std::vector<double>{0, 128}));
  EXPECT_EQ(r.right, (std::vector<double>{255, 1}));
}

TEST_F(WaveReader, WideSamplesKeepTheirMostSignificantSixteenBits) {
  // 24-bit little-endian 56 34 12 is 0x123456, whose top 16 bits are 0x1234; 00 00 80 is 0x800000,
  // whose top 16 bits 0x8000 read as -32768.
  auto path24 = dir.write("24.wav", Riff().fmt(2, 8000, 24).chunk("data", std::string("\x56\x34\x12\x00\x00\x80", 6)).bytes());
  Loaded r = load(path24);
  EXPECT_EQ(r.left, (std::vector<double>{0x1234}));
  EXPECT_EQ(r.right, (std::vector<double>{-32768}));
  // 32-bit FF FF FE FF is 0xFFFEFFFF, top half 0xFFFE, read as -2; 00 00 FF 7F is 0x7FFF0000, top
  // half 32767.
  auto path32 = dir.write("32.wav", Riff().fmt(1, 8000, 32).chunk("data", std::string("\xFF\xFF\xFE\xFF\x00\x00\xFF\x7F", 8)).bytes());
  EXPECT_EQ(load(path32).left, (std::vector<double>{-2, 32767}));
}

TEST_F(WaveReader, MoreThanTwoChannelsReadTheFirstTwoOfEachFrame) {
  // Frames (1,2,3,4), (5,6,7,8) and (9,10,11,12): left takes the first sample of each frame, right
  // the second, and channels 3 and 4 are skipped.
  auto path = dir.write("4ch.wav", Riff().fmt(4, 8000, 16).data16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).bytes());
  Loaded r = load(path);
  EXPECT_EQ(r.left, (std::vector<double>{1, 5, 9}));
  EXPECT_EQ(r.right, (std::vector<double>{2, 6, 10}));
}

TEST(WaveTimeLine, MatchesTheExtendedDivisionBitForBit) {
  // Rounding n / rate straight to double differs from rounding it through the
  // extended format about once in 5000 entries at 44.1 kHz; every entry must match
  // the extended result, including the ragged ends of a range that starts anywhere.
  int plainDiffers = 0;
  // The rates run from 1 to the largest 32-bit value, and the ranges start both at 0 and far into
  // the line, so both ends of a long file are checked.
  for (std::uint32_t rate : {1u, 3u, 8000u, 11025u, 44100u, 48000u, 65521u, 4294967295u}) {
    for (std::size_t first : {std::size_t{0}, std::size_t{26459001}}) {
      const std::size_t count = 300001;
      const WaveFile::TTimeLine line(rate);
      for (std::size_t j = first; j < first + count; ++j) {
        const double expected = double((j + 1) / static_cast<long double>(rate)), entry = line[std::int64_t(j)];
        // memcmp compares the bits, so an entry that is equal as a double but differs in
        // representation still fails.
        ASSERT_EQ(std::memcmp(&entry, &expected, sizeof expected), 0) << rate << " " << j;
        plainDiffers += double(j + 1) / rate != expected;
      }
    }
  }
  // The count shows that plain division really does differ somewhere, so the bit-for-bit check
  // above is not passing trivially.
  EXPECT_GT(plainDiffers, 0);
}

TEST_F(WaveReader, LongDataIsReadWholeAndChunksAfterItAreStillFound) {
  // Larger than the reader's window and its pieces, with odd sizes so nothing lines
  // up with them: every frame arrives, and the date after the samples is found.
  std::vector<std::int16_t> stereo;
  for (int k = 0; k < 2 * 100003; ++k) stereo.push_back(std::int16_t(k * 7919));
  std::string wide;  // 3 channels of 24 bits
  // Each 24-bit sample is the three low bytes of k, k >> 3 and k >> 11, giving 9-byte frames
  // across three channels.
  for (int k = 0; k < 3 * 50001; ++k) wide += std::string{char(k), char(k >> 3), char(k >> 11)};
  // The stereo data is 400012 bytes and the wide data 450009; neither is a round size.
  for (const auto& [channels, bits, data] : {std::tuple{2, 16, Riff::pcm16(stereo)}, std::tuple{3, 24, wide}}) {
    auto path = dir.write("long.wav", Riff()
                                          .fmt(std::uint16_t(channels), 22050, std::uint16_t(bits))
                                          .chunk("data", data)
                                          .chunk("LIST", "odd")
                                          .vctr(30, 14, 5, 6, 24)
                                          .bytes());
    Loaded r = load(path);
    const std::size_t frameBytes = std::size_t(channels) * bits / 8;
    ASSERT_EQ(std::size_t(r.frames), data.size() / frameBytes);
    // vctr takes minute, hour, day, month and two-digit year; 2024-06-05 is day 45448 of the day
    // count, and 14:30 adds 14.5 / 24.
    EXPECT_DOUBLE_EQ(r.date, 45448 + 14.5 / 24);
    auto sample = [&](std::size_t at) {
      // Reads the two most significant bytes of the sample that starts at byte `at`: bytes 0 and 1
      // for 16 bits, bytes 1 and 2 for 24 bits.
      return double(std::int16_t(std::uint8_t(data[at + bits / 8 - 2]) | std::uint8_t(data[at + bits / 8 - 1]) << 8));
    };
    for (std::size_t j = 0; j < std::size_t(r.frames); ++j) {
      ASSERT_EQ(r.left[j], sample(j * frameBytes)) << j;
      // The right channel's sample starts one sample width after the left's.
      ASSERT_EQ(r.right[j], sample(j * frameBytes + bits / 8)) << j;
    }
    EXPECT_EQ(r.time.back(), double(r.frames / 22050.0L));
  }
}

TEST_F(WaveReader, LongRecordingsAreFilledInTwoHalvesThatReportTheirProgress) {
  // 1500001 frames; F / 4 = 375000 lies in the first half and 3 * F / 4 = 1125000 in the second.
  const std::size_t F = 1500001;  // long enough for two threads, odd so the halves differ
  std::vector<std::int16_t> samples(2 * F);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = std::int16_t(k * 7919);
  const std::string bytes = Riff().fmt(2, 44100, 16).data16(samples).bytes();
  const std::string path = dir.write("long.wav", bytes);
  TDateTime date;
  WaveFile::TWaveInfo info;
  std::vector<double> left(F), right(F);

  std::vector<double> reported;
  ASSERT_TRUE(WaveFile::GetWaveInfo(path, date, info));
  ASSERT_EQ(WaveFile::ReadWaveData(info, false, left.data(), right.data(),
                                   [&](double f) { reported.push_back(f); }),
            std::int32_t(F));
  for (std::size_t j = 0; j < F; ++j) {
    ASSERT_EQ(left[j], samples[2 * j]) << j;
    ASSERT_EQ(right[j], samples[2 * j + 1]) << j;
  }
  // The progress values must come at least ten times, never go backwards and end at exactly 1.0.
  ASSERT_GE(reported.size(), 10u);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_EQ(reported.back(), 1.0);

  // A hook that stops the read part-way stops it, and the file is closed.
  // (That the pages it filled go back: the document's load.)
  ASSERT_TRUE(WaveFile::GetWaveInfo(path, date, info));
  // An exception thrown by the hook is not swallowed; it leaves ReadWaveData, and Buffer is
  // cleared afterwards.
  EXPECT_THROW(WaveFile::ReadWaveData(info, false, left.data(), right.data(), [](double f) {
                 if (f > 0.3) throw std::length_error("stopped");
               }),
               std::length_error);
  EXPECT_EQ(info.Buffer, nullptr);

  // Cut short after GetWaveInfo, in either half: the whole frames up to the cut.
  for (const std::size_t kept : {F / 4, 3 * F / 4}) {
    ASSERT_TRUE(WaveFile::GetWaveInfo(path, date, info));
    // 44 bytes of header (12 + 24 + 8), 4 bytes per frame, plus 2 bytes of a frame that is cut in
    // half and not counted.
    std::filesystem::resize_file(path, 44 + 4 * kept + 2);
    EXPECT_EQ(WaveFile::ReadWaveData(info, false, left.data(), right.data()), std::int32_t(kept));
    EXPECT_EQ(right[kept - 1], samples[2 * kept - 1]);
    // Restores the full file for the next cut; the GetWaveInfo that follows opens it again.
    dir.write("long.wav", bytes);
  }
}

// The share of the file's pages in [from, to) that are in the page cache.
double cachedShare(const std::string& path, std::size_t from, std::size_t to = SIZE_MAX) {
  // Maps the whole file and asks mincore for one byte per page, in which bit 0 is set when the
  // page is resident.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::size_t size = std::filesystem::file_size(path), page = ::sysconf(_SC_PAGESIZE);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  // One entry per page, rounded up so a partial last page is counted.
  std::vector<unsigned char> cached((size + page - 1) / page);
  EXPECT_EQ(::mincore(map, size, cached.data()), 0);
  ::munmap(map, size);
  ::close(fd);
  // Byte bounds become page indices by truncation, and `to` is clamped to the file size.
  const auto first = cached.begin() + from / page, last = cached.begin() + std::min(to, size) / page;
  return double(std::count_if(first, last, [](unsigned char c) { return c & 1; })) / double(last - first);
}

TEST_F(WaveReader, ALongColdLoadLetsGoOfTheFilesPagesBehindItAndAShortOneKeepsThem) {
  // The test needs about 80 MiB; a non-empty reason from lackOfSpace skips it.
  if (const std::string why = lackOfSpace(dir.path(), 80 << 20); !why.empty()) GTEST_SKIP() << why;
  // 72 MiB of samples, past the size from which the reader lets go, then 16 MiB;
  // flushed and dropped from the page cache before the load. Counted past the
  // first 2 MiB, which the system may cache as one piece with the header.
  const std::size_t past = 2 << 20;
  for (const auto& [MiB, kept] : {std::pair{72, false}, std::pair{16, true}}) {
    const std::string path = dir.file("cold.wav");
    // A MiB holds 2^20 / 4 = 2^18 stereo 16-bit frames, so 72 MiB is 18874368 frames.
    const std::int32_t F = MiB << 18;
    std::ofstream(path, std::ios::binary) << WaveFile::WaveHeader(F, 44100) << std::string(std::size_t(F) * 4, 'x');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // fsync writes out the dirty pages first, so POSIX_FADV_DONTNEED can actually drop them; the
    // load must start with the file out of the cache.
    const bool cold = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    ASSERT_TRUE(cold);
    // What lies more than 4 MiB behind the thread of the first half (the caller's)
    // from the middle of that half on.
    double behind = 0;
    TDateTime date;
    WaveFile::TWaveInfo info;
    ASSERT_TRUE(WaveFile::GetWaveInfo(path, date, info));
    // Null output arrays: only the stretches are delivered, and the frame count is still returned.
    ASSERT_EQ(WaveFile::ReadWaveData(info, false, nullptr, nullptr, {}, [&](const WaveFile::TStretch& s) {
                // Sampled once every 2^20 frames (4 MiB of samples) in the second quarter of the
                // file, that is, from the middle of the first half to its end.
                if (!kept && s.From >= std::size_t(F) / 4 && s.From < std::size_t(F) / 2 && s.From % (1 << 20) == 0)
                  behind = std::max(behind, cachedShare(path, past, 4 * s.From - (4 << 20)));
              }),
              F);
    const double after = cachedShare(path, past);
    // At 72 MiB both the pages behind and the pages at the end must be almost all released; at 16
    // MiB more than 90% must stay cached.
    EXPECT_TRUE(kept ? after > 0.9 : behind < 0.01 && after < 0.01) << MiB << " MiB: " << behind << ", " << after;
  }
}

TEST_F(WaveReader, FramesLargerThanTheReadersWindowAreReadOneByOne) {
  // 40000 channels of 32 bits: each frame is 160000 bytes.
  const int channels = 40000, frames = 3;
  // 40000 channels of 4 bytes: 160000 bytes per frame, 480000 in all, all zero except the bytes
  // set below.
  std::string data(std::size_t(channels) * 4 * frames, '\0');
  for (int f = 0; f < frames; ++f) {
    // Byte 3 is the top byte of channel 0: a value of 0x0N000000, whose top 16 bits are 0x0N00, or
    // N * 256.
    data[std::size_t(f) * channels * 4 + 3] = char(f + 1);  // left: most significant byte
    // Byte 7 is the top byte of channel 1: -1, -2 and -3 give 0xFF00, 0xFE00 and 0xFD00, that is
    // -256, -512 and -768.
    data[std::size_t(f) * channels * 4 + 7] = char(-(f + 1));
  }
  Loaded r = load(dir.write("wide.wav", Riff().fmt(channels, 8000, 32).chunk("data", data).bytes()));
  ASSERT_EQ(r.frames, frames);
  EXPECT_EQ(r.left, (std::vector<double>{256, 512, 768}));
  EXPECT_EQ(r.right, (std::vector<double>{-256, -512, -768}));
}

TEST_F(WaveReader, FileRemovedOrCutShortAfterGetWaveInfo) {
  const std::vector<std::int16_t> samples(2 * 50000, 9);
  const std::string bytes = Riff().fmt(2, 8000, 16).data16(samples).bytes();
  TDateTime date;
  WaveFile::TWaveInfo info;
  std::vector<double> left(50000, -1), right(50000);

  // The file stays open from GetWaveInfo on, so removing its name changes nothing.
  auto path = dir.write("gone.wav", bytes);
  ASSERT_TRUE(WaveFile::GetWaveInfo(path, date, info));
  // The file was opened by GetWaveInfo, so ReadWaveData still reads all 50000 frames after the
  // name is gone.
  std::filesystem::remove(path);
  EXPECT_EQ(WaveFile::ReadWaveData(info, false, left.data(), right.data()), 50000);
  EXPECT_EQ(left, std::vector<double>(50000, 9));

  // Cut to 1000 frames and a half: the whole frames still there, and no more.
  path = dir.write("cut.wav", bytes);
  ASSERT_TRUE(WaveFile::GetWaveInfo(path, date, info));
  ASSERT_EQ(info.FramesInData(), 50000u);
  // 1000 whole frames and half of the next remain after the 44-byte header.
  std::filesystem::resize_file(path, 44 + 4 * 1000 + 2);
  std::fill(left.begin(), left.end(), -1);
  EXPECT_EQ(WaveFile::ReadWaveData(info, false, left.data(), right.data()), 1000);
  EXPECT_EQ(std::vector<double>(left.begin(), left.begin() + 1000), std::vector<double>(1000, 9));
  // Frames past the cut are not written, so left[1000] keeps the -1 that was put there.
  EXPECT_EQ(left[1000], -1);

  // Cut to the header: nothing is loaded.
  path = dir.write("empty.wav", bytes);
  ASSERT_TRUE(WaveFile::GetWaveInfo(path, date, info));
  std::filesystem::resize_file(path, 44);
  EXPECT_EQ(WaveFile::ReadWaveData(info, false, left.data(), right.data()), 0);
  // With only the header left, NothingLoadedReason gives the text meant for a file with no sound
  // data.
  EXPECT_EQ(info.NothingLoadedReason(), "В файле нет звуковых данных.");
  EXPECT_EQ(info.Buffer, nullptr);
}

TEST_F(WaveReader, EmptyDataOrZeroRateLoadsNothing) {
  // A good load first, so the empty and zero-rate results below cannot come from an untouched
  // state.
  ASSERT_EQ(load(dir.write("a.wav", Riff().fmt(1, 8000, 16).data16({1, 2, 3}).bytes())).frames, 3);

  EXPECT_EQ(load(dir.write("empty.wav", Riff().fmt(1, 8000, 16).data16({}).bytes())).frames, 0);
  // Rate 0 loads no frames and leaves no buffer behind.
  Loaded r = load(dir.write("rate0.wav", Riff().fmt(1, 0, 16).data16({1, 2}).bytes()));
  EXPECT_EQ(r.frames, 0);
  EXPECT_EQ(r.info.Buffer, nullptr);
}

// ---- dates ----------------------------------------------------------------------

TEST_F(WaveReader, VctrChunkGivesTheRecordingDate) {
  // The vctr chunk is found before the data chunk as well as after it.
  Loaded r = load(dir.write("v.wav", Riff().fmt(1, 8000, 16).vctr(30, 14, 5, 6, 24).data16({1}).bytes()));
  ASSERT_TRUE(r.isWave);
  EXPECT_DOUBLE_EQ(r.date, 45448 + 14.5 / 24);
  EXPECT_EQ(r.frames, 1);
}

TEST_F(WaveReader, WithoutVctrTheDateIsTheModificationTimeInLocalTime) {
  // TZ is saved here and restored after the load, so later tests keep the original local time.
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC-7", 1);  // seven hours east of UTC
  ::tzset();
  auto path = dir.write("t.wav", Riff().fmt(1, 8000, 16).data16({1}).bytes());
  struct timespec times[2] = {{1614834367, 0}, {1614834367, 0}};  // 2021-03-04 05:06:07 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Loaded r = load(path);
  if (oldTz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  // 2021-03-04 is day 44259; 05:06:07 UTC seven hours east is 12:06:07 local time.
  EXPECT_DOUBLE_EQ(r.date, 44259 + (12 * 3600 + 6 * 60 + 7) / 86400.0);
}

TEST_F(WaveReader, InvalidVctrDatesAreRejected) {
  struct Case {
    int minute, hour, day, month, year;
  } bad[] = {{30, 14, 5, 13, 24}, {30, 14, 5, 0, 24}, {0, 0, 31, 4, 24}, {0, 0, 29, 2, 23},
             {0, 0, 0, 1, 24}, {0, 24, 1, 1, 24}, {60, 0, 1, 1, 24}};
  for (const Case& c : bad) {
    auto path = dir.write("bad.wav", Riff().fmt(1, 8000, 16).vctr(c.minute, c.hour, c.day, c.month, c.year).bytes());
    // date starts at -1 so a value that is left unchanged would be visible.
    TDateTime date = -1;
    WaveFile::TWaveInfo info;
    try {
      WaveFile::GetWaveInfo(path, date, info);
      ADD_FAILURE() << "accepted month " << c.month << " day " << c.day;
    } catch (const WaveFile::EConvertError& e) {
      std::string text = e.what();
      // The message quotes the rejected date text and ends with the fixed wording checked below.
      EXPECT_EQ(text.front(), '\'');
      EXPECT_TRUE(text.ends_with("' is not a valid date and time")) << text;
    }
  }
  // February 29 is accepted in 2024, a leap year, and 23:59 is the latest time allowed.
  Loaded leap = load(dir.write("leap.wav", Riff().fmt(1, 8000, 16).vctr(59, 23, 29, 2, 24).bytes()));
  EXPECT_DOUBLE_EQ(leap.date, WaveFile::EncodeDateTime(2024, 2, 29, 23, 59, 0));
}

// ---- errors ---------------------------------------------------------------------

TEST_F(WaveReader, MissingFileNamesTheFileAndTheReason) {
  std::string path = dir.file("none.wav");
  TDateTime date = 5;
  WaveFile::TWaveInfo info;
  try {
    WaveFile::GetWaveInfo(path, date, info);
    FAIL();
  } catch (const WaveFile::EFOpenError& e) {
    // The message carries the path in quotes and then the system's reason text.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". No such file or directory");
  }
  // date is set to 0 even though the open fails and the call throws.
  EXPECT_EQ(date, 0);
}

TEST_F(WaveReader, DirectoriesAndPipesAreRefusedWithoutHanging) {
  TDateTime date;
  WaveFile::TWaveInfo info;
  // Both a directory and a FIFO are refused with EFOpenError; opening the FIFO to read, with no
  // writer on the other end, must not block.
  EXPECT_THROW(WaveFile::GetWaveInfo(dir.path().string(), date, info), WaveFile::EFOpenError);
  std::string fifo = dir.file("pipe.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(WaveFile::GetWaveInfo(fifo, date, info), WaveFile::EFOpenError);
}

TEST_F(WaveReader, NoChannelsIsADivisionByZeroThatKeepsTheBuffers) {
  TDateTime date;
  WaveFile::TWaveInfo info;
  std::vector<double> left(2, 7), right(2, 7);
  // (Samples narrower than a byte are read by their container: WaveVariantsTest.)
  for (auto fmt : {Riff().fmt(0, 8000, 16), Riff().fmtAligned(0, 8000, 4, 0)}) {
    // Zero channels passes GetWaveInfo; the failure only comes in ReadWaveData, which divides by
    // the channel count.
    ASSERT_TRUE(WaveFile::GetWaveInfo(dir.write("z.wav", fmt.data16({1, 2}).bytes()), date, info));
    try {
      WaveFile::ReadWaveData(info, false, left.data(), right.data());
      FAIL();
    } catch (const WaveFile::EDivByZero& e) {
      EXPECT_STREQ(e.what(), "Division by zero");
    }
    // The output arrays keep their 7s, so nothing is written before the error, and Buffer is
    // cleared.
    EXPECT_EQ(left, std::vector<double>(2, 7));
    EXPECT_EQ(right, std::vector<double>(2, 7));
    EXPECT_EQ(info.Buffer, nullptr);
  }
}

TEST_F(WaveReader, ReadsPastTheEndGiveZeroAndStayInside) {
  // A 6-byte file: "RIFF" and then only two more bytes.
  WaveFile::TMemoryStream file(dir.write("short.wav", "RIFF\x01\x02"));
  file.Position = 4;
  // Only bytes 01 and 02 remain for a 4-byte read, so the missing high bytes read as zero: 0x0201.
  EXPECT_EQ(file.ReadDW(), 0x0201u);
  // From the end on, each read gives 0 and stays within the file.
  EXPECT_EQ(file.ReadBT(), 0);
  EXPECT_EQ(file.ReadWD(), 0);
}

}  // namespace
