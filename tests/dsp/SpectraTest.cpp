// Frequency axes and power spectra of signals whose answer is known.
#include "dsp/SignalProcessingDynamic.h"
#include "DspTestSupport.h"

#include <functional>
#include <thread>

using namespace IPPDynamic;
using namespace SignalProcessingDynamic;

namespace {

// Owns one buffer from the library's allocator.
struct Buffer {
  ~Buffer() { IIPP_Free(p); }
  pDoubleArray p = nullptr;
};

Buffer spectrumOf(std::vector<double> data, int numPoints) {
  Buffer out;
  PowerSpectrAlloc(data.data(), out.p, numPoints);
  return out;
}

}  // namespace

using Spectra = LibraryTest;

TEST_F(Spectra, ConstantBlockHasOnlyTheZeroBin) {
  const double A = 3.0;
  const Buffer s = spectrumOf(std::vector<double>(64, A), 64);
  ASSERT_NE(s.p, nullptr);
  EXPECT_DOUBLE_EQ(s.p[0], A * A / 64);
  for (int k = 1; k < 64; ++k) EXPECT_NEAR(s.p[k], 0.0, 1e-28) << k;
}

TEST_F(Spectra, CosineFillsItsBinAndTheMirrorBin) {
  const int L = 64, k0 = 5;
  const double A = 2.5;
  std::vector<double> x(L);
  for (int n = 0; n < L; ++n) x[n] = A * std::cos(2 * std::numbers::pi * k0 * n / L);
  const Buffer s = spectrumOf(x, L);
  for (int k = 0; k < L; ++k) {
    const double expected = (k == k0 || k == L - k0) ? A * A / (4.0 * L) : 0.0;
    EXPECT_NEAR(s.p[k], expected, 1e-15) << k;
  }
}

TEST_F(Spectra, ImpulseGivesFlatSpectrum) {
  std::vector<double> x(32, 0.0);
  x[0] = 1.0;
  const Buffer s = spectrumOf(x, 32);
  for (int k = 0; k < 32; ++k) EXPECT_DOUBLE_EQ(s.p[k], 1.0 / (32.0 * 32 * 32));
}

TEST_F(Spectra, NumPointsRoundDownToAPowerOfTwoAndIgnoreTheRest) {
  auto x = noise(100, 11);
  const Buffer a = spectrumOf(x, 100);
  for (int i = 64; i < 100; ++i) x[i] = 1e6;
  const Buffer b = spectrumOf(x, 100);
  const Buffer c = spectrumOf(std::vector<double>(x.begin(), x.begin() + 64), 64);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(a.p[k], b.p[k]) << k;
    EXPECT_EQ(a.p[k], c.p[k]) << k;
    EXPECT_EQ(a.p[k], a.p[k == 0 ? 0 : 64 - k]) << k;  // mirror symmetry
  }
}

TEST_F(Spectra, SinglePointIsItsOwnSquare) {
  const Buffer s = spectrumOf({-3.0, 100.0}, 1);
  EXPECT_EQ(s.p[0], 9.0);
}

TEST_F(Spectra, NoPointsGiveNoBuffer) {
  double x = 1.0;
  pDoubleArray out = &x;
  PowerSpectrAlloc(&x, out, 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Spectra, FrequencyAxisAt8000HzSteps125Hz) {
  std::vector<double> time = {1.0 / 8000, 2.0 / 8000, 3.0 / 8000};
  Buffer f;
  Time2Freq(time.data(), f.p, 64);
  ASSERT_NE(f.p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(f.p[i], 125.0 * i, 1e-9) << i;
  EXPECT_EQ(f.p[0], 0.0);
  EXPECT_NEAR(f.p[63], 7875.0, 1e-9);
}

TEST_F(Spectra, FrequencyAxisOfNoPointsIsEmpty) {
  std::vector<double> time = {0.0, 0.5};
  Buffer f;
  Time2Freq(time.data(), f.p, 0);
  EXPECT_EQ(f.p, nullptr);
}

TEST_F(Spectra, SummedSpectraAddEachWindowsPowerSpectrum) {
  // 37 windows of 64 frames at levels from 1 to 37, one of them starting off
  // the allocator's alignment: each adds what PowerSpectr gives for it alone.
  const int L = 64, Windows = 37;
  std::vector<double> x(Windows * L + 1);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = (std::sin(0.37 * n * n) * 1000.0 + (n % 7)) * (1 + n / L);
  std::vector<double> expected(L / 2 + 1, 5.0), sum(L / 2 + 1, 5.0);  // both start from 5, with a sentinel
  for (int w = 0; w < Windows; ++w) {
    const Buffer s = spectrumOf(std::vector<double>(x.begin() + 1 + w * L, x.begin() + 1 + (w + 1) * L), L);
    for (int j = 0; j < L / 2; ++j) expected[j] += s.p[j];
  }
  TPowerSpectrumSum(L).Add(x.data() + 1, Windows, sum.data());
  for (int j = 0; j < L / 2; ++j) EXPECT_NEAR(sum[j], expected[j], expected[j] * 1e-12) << j;
  EXPECT_EQ(sum[L / 2], 5.0);
}

TEST_F(Spectra, SummedSpectraOfWindowsWithTheirOwnLevelAndTone) {
  // Window w holds a constant c (c² / W at bin 0) plus a cosine of amplitude
  // 3c at its own bin k (9c² / (4W)), c = 1 + w: a window dropped, read twice
  // or taken from the wrong place changes the sums. Counts around whole
  // chunks of windows, odd ones, and windows longer than a chunk.
  const struct { int W, windows, offset; } cases[] = {{2, 5, 0},   {64, 1, 0},  {64, 32, 0},
                                                      {64, 37, 1}, {64, 70, 0}, {2048, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.windows << " windows of " << c.W);
    const int W = c.W;
    std::vector<double> x(static_cast<std::size_t>(c.windows * W + c.offset));
    std::vector<double> expected(W / 2 + 1, 1.0), sum = expected;  // sum[W / 2]: a sentinel
    for (int w = 0; w < c.windows; ++w) {
      const double level = 1.0 + w;
      const int k = W > 2 ? 1 + 5 * w % (W / 2 - 1) : 0;
      const double A = k > 0 ? 3 * level : 0;  // windows of 2 have no bin for a tone
      for (int n = 0; n < W; ++n) x[c.offset + w * W + n] = level + A * std::cos(2 * std::numbers::pi * k * n / W);
      expected[0] += level * level / W;
      expected[k] += A * A / (4.0 * W);
    }
    ASSERT_EQ(IIPP_PowerSpectrSumWindows(x.data() + c.offset, W, c.windows, sum.data()), 0);
    for (int j = 0; j < W / 2; ++j) EXPECT_NEAR(sum[j], expected[j], 1e-12 * expected[0]) << j;
    EXPECT_EQ(sum[W / 2], 1.0);
  }
}

TEST_F(Spectra, SummedSpectraRefuseBadArgumentsAndLeaveTheSums) {
  const std::vector<double> x(256, 1.0);
  std::vector<double> sum(32, 7.0);
  double* const s = sum.data();
  const struct { const double* src; int W, windows; double* sum; int status; } cases[] = {
      {nullptr, 64, 1, s, -8}, {x.data(), 64, 1, nullptr, -8}, {x.data(), 48, 1, s, -6}, {x.data(), 1, 1, s, -6},
      {x.data(), 0, 1, s, -6}, {x.data(), 1 << 28, 1, s, -6}, {x.data(), 64, 0, s, -6}, {x.data(), 64, -1, s, -6}};
  for (const auto& c : cases) EXPECT_EQ(IIPP_PowerSpectrSumWindows(c.src, c.W, c.windows, c.sum), c.status) << c.W;
  EXPECT_EQ(sum, std::vector<double>(32, 7.0));
}

TEST_F(Spectra, TwoThreadsSumAtOnceAsEitherDoesAlone) {
  // As the summaries are built: two threads, each with its own object, both
  // starting on a window length no call has used yet.
  const int W = 128, Windows = 32;
  const std::vector<double> x = noise(2 * W * Windows, 5);
  const auto run = [&](int t, std::vector<double>& sum) {
    TPowerSpectrumSum spectra(W);
    for (int i = 0; i < 300; ++i) spectra.Add(x.data() + t * W * Windows, Windows, sum.data());
  };
  std::vector<std::vector<double>> together(2, std::vector<double>(W / 2)), alone = together;
  std::thread first(run, 0, std::ref(together[0])), second(run, 1, std::ref(together[1]));
  first.join();
  second.join();
  run(0, alone[0]);
  run(1, alone[1]);
  EXPECT_EQ(together, alone);
}
