#include "wav/WaveFile.h"

#include "blockmove/BlockMove.h"
#include "wav/SaveFile.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the header and the samples are written little-endian");

namespace WaveFile {

namespace {

// The writer's file goes out in pieces of this size rather than as one file-sized
// buffer, whose fresh pages would cost more than the writing itself.
constexpr std::size_t writeChunkBytes = 64 * 1024;

constexpr std::int32_t defaultWriteRate = 22050;

// The rate the recording was loaded with: the time line starts at one sample period.
std::int32_t rateFromTimeLine(const pDoubleArray timeLine) {
  if (timeLine == nullptr) return defaultWriteRate;
  double period = timeLine[0];
  if (!(period > 0) || !std::isfinite(period)) return defaultWriteRate;
  long double rate = std::nearbyint(1.0L / period);
  if (rate < 1 || rate > std::numeric_limits<std::int32_t>::max() / 4) return defaultWriteRate;
  return static_cast<std::int32_t>(rate);
}

void putSample(std::uint8_t* p, double value) {
  auto low = static_cast<std::uint16_t>(static_cast<std::uint64_t>(Round(value)));
  p[0] = static_cast<std::uint8_t>(low);
  p[1] = static_cast<std::uint8_t>(low >> 8);
}

// n frames of the two channels as 16-bit little-endian pairs, left first.
void putFrames(std::uint8_t* out, const double* left, const double* right, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, out += 4) {
    putSample(out, left[i]);
    putSample(out + 2, right[i]);
  }
}

}  // namespace

void SaveDataToWavFile(const std::string& FileName, bool /*Reverse*/, pDoubleArray& LWTime,
                       pDoubleArray& LWLeftCH, pDoubleArray& LWRightCH, std::int32_t SizeF,
                       const TProgress& Progress, const TFileSystemAccess& FileSystem) {
  Buffer.reset();
  const std::int32_t frames = std::max<std::int32_t>(SizeF, 0);
  // The header's sizes are signed 32-bit fields.
  if (frames > (std::numeric_limits<std::int32_t>::max() - 36) / 4)
    throw EOutOfMemory("Cannot write \"" + FileName + "\": " + std::to_string(frames) +
                       " frames are more than a WAV file can hold");

  const std::int32_t rate = rateFromTimeLine(LWTime);
  TWaveHeader header{};
  BlockMove::Move("RIFF", header.idRiff, 4);
  BlockMove::Move("WAVE", header.idWave, 4);
  BlockMove::Move("fmt ", header.idFmt, 4);
  BlockMove::Move("data", header.idData, 4);
  header.InfoLen = 16;
  header.FormatTag = 1;
  header.Channels = 2;
  header.BitsPerSample = 16;
  header.BlockAlign = static_cast<std::uint16_t>(header.BitsPerSample / 8 * header.Channels);
  header.Freq = rate;
  header.BytesPerSec = header.BlockAlign * rate;
  header.DataBytes = header.BlockAlign * frames;
  header.RiffLen = header.DataBytes + 36;

  std::vector<std::uint8_t> chunk(writeChunkBytes);  // before creating, so nothing is left on failure
  NewFile file(FileName, FileSystem);
  BlockMove::Move(&header, chunk.data(), sizeof header);
  std::size_t used = sizeof header;
  for (std::size_t i = 0; i < std::size_t(frames);) {
    const std::size_t n = std::min((chunk.size() - used) / 4, std::size_t(frames) - i);
    putFrames(chunk.data() + used, LWLeftCH + i, LWRightCH + i, n);
    used += 4 * n;
    i += n;
    if (used + 4 > chunk.size()) {
      file.write(chunk.data(), used);
      used = 0;
      if (Progress) Progress(double(i) / double(frames));
    }
  }
  if (used > 0) file.write(chunk.data(), used);
  file.publish();
}

}  // namespace WaveFile
