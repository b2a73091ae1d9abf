#include "wav/WaveFile.h"

#include "blockmove/BlockMove.h"
#include "wav/SaveFile.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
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

// Appends `value` as `bytes` little-endian bytes.
void putLittleEndian(std::string& to, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) to.push_back(static_cast<char>(value >> (8 * k)));
}

// The plain header's fields; its sizes cut to 32 bits.
TWaveHeader plainHeader(std::uint64_t dataBytes, std::int32_t rate) {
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
  header.DataBytes = static_cast<std::uint32_t>(dataBytes);
  header.RiffLen = static_cast<std::uint32_t>(dataBytes + sizeof header - 8);
  return header;
}

std::string bytesOf(const TWaveHeader& header) {
  std::string bytes(sizeof header, '\0');
  BlockMove::Move(&header, bytes.data(), sizeof header);
  return bytes;
}

constexpr std::uint64_t bytesPerFrame = 4;

}  // namespace

std::string WaveHeader(std::int32_t Frames, std::int32_t Rate) {
  const std::uint64_t dataBytes = bytesPerFrame * std::uint64_t(std::max(Frames, 0));
  if (dataBytes + sizeof(TWaveHeader) - 8 > std::numeric_limits<std::uint32_t>::max()) return Rf64Header(Frames, Rate);
  return bytesOf(plainHeader(dataBytes, Rate));
}

std::string Rf64Header(std::int32_t Frames, std::int32_t Rate) {
  constexpr std::uint32_t ds64Bytes = 28;  // three 64-bit sizes and the table's length
  const auto frames = std::uint64_t(std::max(Frames, 0));
  const std::uint64_t dataBytes = bytesPerFrame * frames;
  TWaveHeader header = plainHeader(dataBytes, Rate);
  BlockMove::Move("RF64", header.idRiff, 4);
  header.RiffLen = header.DataBytes = std::numeric_limits<std::uint32_t>::max();  // see "ds64"
  std::string ds64 = "ds64";
  putLittleEndian(ds64, ds64Bytes, 4);
  putLittleEndian(ds64, sizeof header + ds64Bytes + dataBytes, 8);  // the RIFF size: all but its first 8 bytes
  putLittleEndian(ds64, dataBytes, 8);
  putLittleEndian(ds64, frames, 8);  // samples per channel
  putLittleEndian(ds64, 0, 4);       // no table: no other chunk exceeds 4 GiB
  return bytesOf(header).insert(12, ds64);
}

void SaveDataToWavFile(const std::string& FileName, bool /*Reverse*/, pDoubleArray& LWTime,
                       pDoubleArray& LWLeftCH, pDoubleArray& LWRightCH, std::int32_t SizeF,
                       const TProgress& Progress, const TFileSystemAccess& FileSystem) {
  const std::int32_t frames = std::max<std::int32_t>(SizeF, 0);
  const std::string header = WaveHeader(frames, rateFromTimeLine(LWTime));
  std::vector<std::uint8_t> chunk(writeChunkBytes);  // before creating, so nothing is left on failure
  NewFile file(FileName, FileSystem);
  BlockMove::Move(header.data(), chunk.data(), static_cast<std::intptr_t>(header.size()));
  std::size_t used = header.size();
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
  // The last report comes once every sample has been read and written and
  // before the file gets its name: what it throws still leaves nothing.
  if (Progress) Progress(1);
  file.publish();
}

}  // namespace WaveFile
