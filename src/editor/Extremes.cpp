#include "editor/Extremes.h"

#include "common/VectorTypes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

static_assert(std::endian::native == std::endian::little, "the lane search assumes a little-endian machine");

namespace Tembrix {

namespace {

// The pass over samples of type T in vectors of Bytes bytes: Runs vectors side
// by side, each its own run of comparisons, Steps of them a chunk. Per lane it
// counts the chunk it last changed in, in integers as wide as the samples, so
// that a comparison's result chooses between them.
template <class T, int Bytes>
struct TPass {
  using TSample = T;
  static constexpr int Lanes = Bytes / sizeof(T);
  static constexpr int Runs = std::is_same_v<T, double> ? 4 : 2;
  static constexpr int Steps = 4;
  static constexpr int Chunk = Lanes * Runs * Steps;
  using TChunk = std::conditional_t<std::is_same_v<T, double>, std::int64_t, std::int16_t>;
  using TValues = TVector<T, Lanes>;
  using TChunks = TVector<TChunk, Lanes>;
};

// (Vectors go by reference: those wider than the baseline's registers pass
// differently with AVX, which the compiler warns of.)
template <class V>
[[gnu::always_inline]] inline void load(V& v, const void* at) {
  std::memcpy(&v, at, sizeof v);
}

// The lowest (or with High the highest) lane of v, halving it step by step.
template <bool High, class T, int N>
[[gnu::always_inline]] inline T foldLanes(const TVector<T, N>& v) {
  if constexpr (N == 2) {
    return (High ? v[1] > v[0] : v[1] < v[0]) ? v[1] : v[0];
  } else {
    TVector<T, N / 2> a, b;
    load(a, &v);
    load(b, reinterpret_cast<const char*>(&v) + sizeof a);
    const TVector<T, N / 2> kept = (High ? b > a : b < a) ? b : a;
    return foldLanes<High, T, N / 2>(kept);
  }
}

template <class M>
[[gnu::always_inline]] inline bool anyLane(const M& m) {
  std::uint64_t words[sizeof(M) / 8];
  std::memcpy(words, &m, sizeof words);
  std::uint64_t any = 0;
  for (std::uint64_t w : words) any |= w;
  return any != 0;
}

// The extreme's lanes and the first chunk any of them holds it from (−1: from
// Samples[0]).
template <bool High, class P>
[[gnu::always_inline]] inline auto extremeOf(const typename P::TValues (&values)[P::Runs],
                                             const typename P::TChunks (&chunks)[P::Runs]) {
  typename P::TValues v = values[0];
  for (int r = 1; r < P::Runs; ++r) v = (High ? values[r] > v : values[r] < v) ? values[r] : v;
  const auto extreme = foldLanes<High, typename P::TSample, P::Lanes>(v);
  constexpr auto none = std::numeric_limits<typename P::TChunk>::max();
  typename P::TChunks first = typename P::TChunks{} + none;
  for (int r = 0; r < P::Runs; ++r) {
    const typename P::TChunks in = values[r] == extreme ? chunks[r] : none;
    first = in < first ? in : first;
  }
  return std::pair(extreme, foldLanes<false, typename P::TChunk, P::Lanes>(first));
}

// Where `v`, known to occur in the chunk, first occurs there.
template <class P, class T>
[[gnu::always_inline]] inline std::int32_t firstIn(const T* Samples, std::int32_t chunk, T v) {
  if (chunk < 0) return 0;
  std::int32_t i = chunk * P::Chunk;
  for (typename P::TValues x;; i += P::Lanes) {
    load(x, Samples + i);
    if (anyLane(x == v)) break;
  }
  while (!(Samples[i] == v)) ++i;
  return i;
}

// One pass over whole chunks: each lane keeps the lowest and the highest of
// the samples it met and the chunk it last changed them in (−1: it holds
// Samples[0], which every lane starts from). Comparing strictly, a lane keeps
// the first of equal samples, so the first chunk among the lanes that hold
// the extreme is the chunk where it first occurs; it is searched for there.
// Samples that are no number compare false and are passed over, since no
// lane starts from one (the caller sees to that). The samples after the last
// whole chunk are taken one by one.
template <class T, int Bytes>
[[gnu::always_inline]] inline TExtremes extremes(const T* Samples, std::int32_t Count) {
  using P = TPass<T, Bytes>;
  using V = typename P::TValues;
  using C = typename P::TChunks;
  V low[P::Runs]{}, high[P::Runs]{};
  C lowChunk[P::Runs]{}, highChunk[P::Runs]{};
#pragma GCC unroll 8
  for (int r = 0; r < P::Runs; ++r) {
    low[r] += Samples[0];
    high[r] += Samples[0];
    lowChunk[r] -= 1;
    highChunk[r] -= 1;
  }
  const std::int32_t chunks = Count / P::Chunk;
  C chunk = C{};
  for (std::int32_t c = 0; c < chunks; ++c, chunk += 1) {
    V l[P::Runs], h[P::Runs];
#pragma GCC unroll 8
    for (int r = 0; r < P::Runs; ++r) l[r] = low[r], h[r] = high[r];
#pragma GCC unroll 8
    for (int j = 0; j < P::Steps; ++j)
#pragma GCC unroll 8
      for (int r = 0; r < P::Runs; ++r) {
        V x;
        load(x, Samples + c * P::Chunk + (j * P::Runs + r) * P::Lanes);
        l[r] = x < l[r] ? x : l[r];
        h[r] = x > h[r] ? x : h[r];
      }
#pragma GCC unroll 8
    for (int r = 0; r < P::Runs; ++r) {
      lowChunk[r] = l[r] < low[r] ? chunk : lowChunk[r];
      highChunk[r] = h[r] > high[r] ? chunk : highChunk[r];
      low[r] = l[r];
      high[r] = h[r];
    }
  }
  const auto [lowest, lowIn] = extremeOf<false, P>(low, lowChunk);
  const auto [highest, highIn] = extremeOf<true, P>(high, highChunk);
  std::int32_t lowAt = firstIn<P>(Samples, lowIn, lowest), highAt = firstIn<P>(Samples, highIn, highest);
  for (std::int32_t i = chunks * P::Chunk; i < Count; ++i) {
    if (Samples[i] < Samples[lowAt]) lowAt = i;
    if (Samples[i] > Samples[highAt]) highAt = i;
  }
  return {double(Samples[lowAt]), double(Samples[highAt]), lowAt, highAt};
}

// 16-bit samples in pieces whose chunks a 16-bit count holds.
template <int Bytes>
[[gnu::always_inline]] inline TExtremes extremes16(const std::int16_t* Samples, std::int32_t Count) {
  constexpr std::int32_t piece = 32767 * TPass<std::int16_t, Bytes>::Chunk;
  TExtremes e = extremes<std::int16_t, Bytes>(Samples, std::min(Count, piece));
  for (std::int32_t from = piece; from < Count; from += piece)
    MergeExtremes(e, extremes<std::int16_t, Bytes>(Samples + from, std::min(Count - from, piece)), from);
  return e;
}

// The pass in SSE2 registers runs on every x86-64 processor; one with AVX2
// runs it in registers twice as wide, chosen once when the program is loaded.
#if defined(__x86_64__) && defined(__GNUC__)
#define TEMBRIX_WIDE_VECTORS 1
__attribute__((target("avx2"))) TExtremes wideExtremesOf(const double* Samples, std::int32_t Count) {
  return extremes<double, 32>(Samples, Count);
}
__attribute__((target("avx2"))) TExtremes wideExtremesOf(const std::int16_t* Samples, std::int32_t Count) {
  return extremes16<32>(Samples, Count);
}
const bool wideVectors = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

TExtremes ExtremesOf(const double* Samples, std::int32_t Count) {
  if (std::isnan(Samples[0])) return {Samples[0], Samples[0], 0, 0};
#ifdef TEMBRIX_WIDE_VECTORS
  if (wideVectors) return wideExtremesOf(Samples, Count);
#endif
  return extremes<double, 16>(Samples, Count);
}

TExtremes ExtremesOf(const std::int16_t* Samples, std::int32_t Count) {
#ifdef TEMBRIX_WIDE_VECTORS
  if (wideVectors) return wideExtremesOf(Samples, Count);
#endif
  return extremes16<16>(Samples, Count);
}

}  // namespace Tembrix
