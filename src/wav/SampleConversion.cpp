#include "wav/SampleConversion.h"

#include "common/VectorTypes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the sample conversion assumes a little-endian machine");

namespace WaveFile {

namespace {

// The window the samples pass through: small enough to stay in the processor's
// cache while they are converted.
constexpr std::size_t windowBytes = 128 * 1024;

// The pieces in which a thread lets go of the file's pages behind it: large, so
// the advice costs nothing next to the reads, and small beside a long recording.
constexpr std::uint64_t letGoBytes = 4 << 20;

// A sample of `width` bytes as the signed 16-bit holder takes it: one byte gives
// its unsigned value 0…255, two or more give the most significant 16 bits.
template <int Width>
std::int16_t sampleAt(const std::uint8_t* p, unsigned width) {
  if constexpr (Width == 1) {
    return p[0];
  } else {
    unsigned w = Width > 0 ? unsigned(Width) : width;
    return static_cast<std::int16_t>(p[w - 2] | p[w - 1] << 8);
  }
}

// Fills the two channels' 16-bit samples from n frames at src. `frameBytes` is
// the step from one frame to the next; the second channel lies `secondOffset`
// bytes into a frame (0 for mono, so both channels get the same value).
template <int Width>
void convertFrames(const std::uint8_t* src, std::size_t n, std::size_t frameBytes, std::size_t secondOffset,
                   unsigned width, std::int16_t* first, std::int16_t* second) {
  for (std::size_t j = 0; j < n; ++j, src += frameBytes) {
    first[j] = sampleAt<Width>(src, width);
    second[j] = sampleAt<Width>(src + secondOffset, width);
  }
}

// Eight samples as doubles at `to`, through 32-bit integers: the compiler
// converts 16-bit lanes to doubles one at a time, 32-bit ones four at a time.
[[gnu::always_inline]] inline void storeValues(const TVector<std::int16_t, 8>& samples, double* to) {
  const auto wide = __builtin_convertvector(samples, TVector<std::int32_t, 8>);
  const TVector<std::int32_t, 4> low = __builtin_shufflevector(wide, wide, 0, 1, 2, 3);
  const TVector<std::int32_t, 4> high = __builtin_shufflevector(wide, wide, 4, 5, 6, 7);
  const auto lowValues = __builtin_convertvector(low, TVector<double, 4>);
  const auto highValues = __builtin_convertvector(high, TVector<double, 4>);
  std::memcpy(to, &lowValues, sizeof lowValues);
  std::memcpy(to + 4, &highValues, sizeof highValues);
}

// 16-bit samples, `Channels` (1 or 2) a frame: each frame's two samples (one
// twice for mono) and their values in one pass, eight frames a step in
// vectors. (The compiler leaves the same loop over single frames scalar: it
// does not see through the stride of two.) Every 16-bit integer is a double
// exactly, so the values are those of a plain conversion.
template <int Channels>
[[gnu::always_inline]] inline void convert16(const std::int16_t* __restrict src, std::size_t n,
                                             std::int16_t* __restrict first16, std::int16_t* __restrict second16,
                                             double* __restrict first, double* __restrict second) {
  using TSamples = TVector<std::int16_t, 8>;
  constexpr std::size_t step = 8;
  std::size_t j = 0;
  for (; j + step <= n; j += step) {
    TSamples a, b;
    if constexpr (Channels == 2) {
      TVector<std::int16_t, 16> frames;
      std::memcpy(&frames, src + 2 * j, sizeof frames);
      a = __builtin_shufflevector(frames, frames, 0, 2, 4, 6, 8, 10, 12, 14);
      b = __builtin_shufflevector(frames, frames, 1, 3, 5, 7, 9, 11, 13, 15);
    } else {
      std::memcpy(&a, src + j, sizeof a);
      b = a;
    }
    std::memcpy(first16 + j, &a, sizeof a);
    std::memcpy(second16 + j, &b, sizeof b);
    storeValues(a, first + j);
    storeValues(b, second + j);
  }
  for (; j < n; ++j) {
    const std::int16_t a = src[Channels * j], b = src[Channels * j + Channels - 1];
    first16[j] = a;
    second16[j] = b;
    first[j] = a;
    second[j] = b;
  }
}

// Processors with AVX2 get a wider build of the 16-bit pass, chosen once when
// the program is loaded. Two builds keep the single one: clang's (clang 14
// does not export the chooser of such a function; used only for fuzzing) and
// the thread checker's (its instrumented chooser would run while the program
// is still being loaded, before the checker is set up, and crash).
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TEMBRIX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TEMBRIX_VECTOR_CLONES
#endif

TEMBRIX_VECTOR_CLONES void convertStereo16(const std::int16_t* src, std::size_t n, std::int16_t* first16,
                                           std::int16_t* second16, double* first, double* second) {
  convert16<2>(src, n, first16, second16, first, second);
}

TEMBRIX_VECTOR_CLONES void convertMono16(const std::int16_t* src, std::size_t n, std::int16_t* first16,
                                         std::int16_t* second16, double* first, double* second) {
  convert16<1>(src, n, first16, second16, first, second);
}

// Then the values: the 16-bit samples converted to doubles, while they are
// still in the processor's cache. The window holds whole 16-bit samples.
void convertFrames(const std::int16_t* window, std::size_t n, std::size_t frameBytes, std::size_t secondOffset,
                   unsigned width, std::int16_t* first16, std::int16_t* second16, double* first, double* second) {
  if (width == 2 && frameBytes == 4) return convertStereo16(window, n, first16, second16, first, second);
  if (width == 2 && frameBytes == 2) return convertMono16(window, n, first16, second16, first, second);
  const auto* src = reinterpret_cast<const std::uint8_t*>(window);
  switch (width) {
    case 1: convertFrames<1>(src, n, frameBytes, secondOffset, width, first16, second16); break;
    case 2: convertFrames<2>(src, n, frameBytes, secondOffset, width, first16, second16); break;
    default: convertFrames<0>(src, n, frameBytes, secondOffset, width, first16, second16); break;
  }
  for (std::size_t j = 0; j < n; ++j) first[j] = first16[j];
  for (std::size_t j = 0; j < n; ++j) second[j] = second16[j];
}

}  // namespace

std::size_t framesPerWindow(std::size_t frameBytes) {
  const std::size_t fit = std::max<std::size_t>(1, windowBytes / frameBytes);
  return fit >= ConvertedAlign ? fit - fit % ConvertedAlign : fit;
}

std::size_t readPart(const TWaveInfo& info, std::size_t from, std::size_t to, unsigned width, bool reverse,
                     bool letGo, double* left, double* right, const TConverted& converted,
                     const std::function<bool(std::size_t)>& goOn) {
  const std::size_t frameBytes = std::size_t(info.Channels) * width;
  const std::size_t secondOffset = info.Channels == 1 ? 0 : width;
  // The bytes of a frame that are read: up to the end of its second channel
  // (of a frame larger than the window, at most 2 x 8191).
  const std::size_t used = secondOffset + width;
  const std::size_t perWindow = framesPerWindow(frameBytes);
  std::vector<std::int16_t> window((std::max(windowBytes, used) + 1) / 2);
  std::vector<std::int16_t> samples(2 * perWindow);
  std::vector<double> values(left ? 0 : 2 * perWindow);
  std::int16_t* const left16 = samples.data() + (reverse ? perWindow : 0);
  std::int16_t* const right16 = samples.data() + (reverse ? 0 : perWindow);
  const auto at = [&](std::size_t frame) { return info.DataPos + std::uint64_t{frame} * frameBytes; };
  std::uint64_t letGoneTo = at(from);

  std::size_t done = from;
  while (done < to) {
    std::size_t n = std::min(perWindow, to - done);
    const std::size_t span = (n - 1) * frameBytes + used;
    const std::size_t got = info.Buffer->Read(at(done), reinterpret_cast<std::uint8_t*>(window.data()), span);
    if (got < span) n = got < used ? 0 : (got - used) / frameBytes + 1;
    double* const l = left ? left + done : values.data();
    double* const r = right ? right + done : values.data() + perWindow;
    if (reverse)
      convertFrames(window.data(), n, frameBytes, secondOffset, width, right16, left16, r, l);
    else
      convertFrames(window.data(), n, frameBytes, secondOffset, width, left16, right16, l, r);
    if (converted && n > 0) converted({done, done + n, l, r, left16, right16});
    done += n;
    // The file's pages behind this thread go in pieces ending at multiples of
    // letGoBytes; what is left between them goes when the load is over.
    const std::uint64_t upTo = at(done) - at(done) % letGoBytes;
    if (letGo && upTo > letGoneTo) info.Buffer->LetGo(letGoneTo, upTo - letGoneTo);
    letGoneTo = std::max(letGoneTo, upTo);
    if (got < span || !goOn(done - from)) break;
  }
  return done - from;
}

}  // namespace WaveFile
