// The spectra of one spectrogram repaint: 300 columns of two channels, one
// 64-point PowerSpectrAlloc each, every result released as the view does.
// Anchor: the same 600 transforms through FFTW with a plan made once.
//
// The summed spectra of a 1-hour 44.1 kHz stereo recording, as its summaries
// compute them: 5 million 64-point windows, 32 a call, through the batched
// entry point against the per-window path (a transform call per window on a
// specification made once) in the same run.
//
// Also: filling a fresh buffer of one channel of a 10-minute 44.1 kHz
// recording from the library's allocator, against the same through malloc.
#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"
#include "dsp/SignalProcessingDynamic.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Columns = 600;
constexpr int Points = 64;

// One channel, aligned as the library's allocator aligns a recording.
struct Recording {
  Recording() : x(fftw_alloc_real(Columns * Points)) {
    for (int i = 0; i < Columns * Points; ++i) x[i] = std::sin(0.01 * i) * 1000.0;
  }
  ~Recording() { fftw_free(x); }
  double* column(int c) const { return x + c * Points; }
  double* x;
};

void BM_SpectrogramRepaintSpectra(benchmark::State& state) {
  if (!LoadExternal::LoadDynamicIIPP()) {
    state.SkipWithError("library not loaded");
    return;
  }
  const Recording x;
  for (auto _ : state) {
    for (int c = 0; c < Columns; ++c) {
      pDoubleArray s = nullptr;
      SignalProcessingDynamic::PowerSpectrAlloc(x.column(c), s, Points);
      const IPPDynamic::IppBuffer<double> spectrum(s);
      benchmark::DoNotOptimize(spectrum[1]);
    }
  }
  LoadExternal::FreeDynamicIIPP();
}

void BM_AnchorFftwPlannedOnce(benchmark::State& state) {
  const Recording x;
  double* in = fftw_alloc_real(Points);
  fftw_complex* out = fftw_alloc_complex(Points / 2 + 1);
  const fftw_plan plan = fftw_plan_dft_r2c_1d(Points, in, out, FFTW_ESTIMATE);
  for (auto _ : state) {
    for (int c = 0; c < Columns; ++c) {
      fftw_execute_dft_r2c(plan, x.column(c), out);
      benchmark::DoNotOptimize(out[1][0]);
    }
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
}

constexpr int SummaryWindows = 5'000'000;
constexpr int BlockWindows = 32;

// The windows come from a recording of state.range(0) windows read over and
// over: 16 MiB comes from memory, as when a load's summaries are built after
// it; 256 KiB stays in the processor's cache.
template <class SumBlock>
void sumSummarySpectra(benchmark::State& state, SumBlock sumBlock) {
  const auto recordingWindows = static_cast<int>(state.range(0));
  double* x = fftw_alloc_real(static_cast<std::size_t>(recordingWindows) * Points);
  for (int i = 0; i < recordingWindows * Points; ++i) x[i] = std::sin(0.001 * i * (i % 977)) * 1000.0;
  std::vector<double> sum(Points / 2);
  for (auto _ : state) {
    for (int w = 0; w < SummaryWindows; w += BlockWindows) sumBlock(x + w % recordingWindows * Points, sum.data());
    benchmark::DoNotOptimize(sum.data());
  }
  state.counters["ns/window"] = benchmark::Counter(static_cast<double>(state.iterations()) * SummaryWindows,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  fftw_free(x);
}

void BM_SummarySpectraBatched(benchmark::State& state) {
  if (!LoadExternal::LoadDynamicIIPP()) {
    state.SkipWithError("library not loaded");
    return;
  }
  SignalProcessingDynamic::TPowerSpectrumSum spectra(Points);
  sumSummarySpectra(state, [&](const double* x, double* sum) { spectra.Add(x, BlockWindows, sum); });
  LoadExternal::FreeDynamicIIPP();
}

void BM_SummarySpectraPerWindow(benchmark::State& state) {
  using namespace IPPDynamic;
  if (!LoadExternal::LoadDynamicIIPP()) {
    state.SkipWithError("library not loaded");
    return;
  }
  {
    constexpr int Order = 6;
    int specSize = 0, specBufferSize = 0, bufferSize = 0;
    IIPP_FFTGetSize(Order, IPP_FFT_NODIV_BY_ANY, AlgHintAccurate, &specSize, &specBufferSize, &bufferSize);
    const IppBuffer<std::uint8_t> specMemory(IIPP_MallocByte(specSize)), specBuffer(IIPP_MallocByte(specBufferSize)),
        buffer(IIPP_MallocByte(bufferSize));
    const IppBuffer<double> perm(IIPP_MallocDouble(Points));
    pFFTSpec spec = nullptr;
    IIPP_FFTInit(&spec, Order, IPP_FFT_NODIV_BY_ANY, AlgHintAccurate, specMemory.get(), specBuffer.get());
    constexpr double perW3 = 1.0 / (double{Points} * Points * Points);
    double* const X = perm.get();  // Perm order: Re X0, Re X[W/2], then Re and Im of bins 1 … W/2 - 1
    sumSummarySpectra(state, [&](const double* x, double* sum) {
      for (int w = 0; w < BlockWindows; ++w) {
        IIPP_FFTFwd_RToPerm(x + w * Points, X, spec, buffer.get());
        sum[0] += X[0] * X[0] * perW3;
        for (int j = 1; j < Points / 2; ++j) sum[j] += (X[2 * j] * X[2 * j] + X[2 * j + 1] * X[2 * j + 1]) * perW3;
      }
    });
    IIPP_FFTFree(spec);
  }
  LoadExternal::FreeDynamicIIPP();
}

constexpr int ChannelSamples = 10 * 60 * 44100;

void fill(double* x) {
  for (int i = 0; i < ChannelSamples; ++i) x[i] = i;
  benchmark::ClobberMemory();
}

void BM_FillFreshChannelBuffer(benchmark::State& state) {
  if (!LoadExternal::LoadDynamicIIPP()) {
    state.SkipWithError("library not loaded");
    return;
  }
  for (auto _ : state) {
    double* x = IPPDynamic::IIPP_MallocDouble(ChannelSamples);
    fill(x);
    IPPDynamic::IIPP_Free(x);
  }
  LoadExternal::FreeDynamicIIPP();
}

void BM_AnchorFillFreshMallocBuffer(benchmark::State& state) {
  for (auto _ : state) {
    auto* x = static_cast<double*>(std::malloc(sizeof(double) * ChannelSamples));
    fill(x);
    std::free(x);
  }
}

BENCHMARK(BM_SpectrogramRepaintSpectra)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnchorFftwPlannedOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummarySpectraBatched)->Unit(benchmark::kMillisecond)->Arg(1 << 15)->Arg(1 << 9);
BENCHMARK(BM_SummarySpectraPerWindow)->Unit(benchmark::kMillisecond)->Arg(1 << 15)->Arg(1 << 9);
BENCHMARK(BM_FillFreshChannelBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorFillFreshMallocBuffer)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the repaint's time as a multiple of the
// anchor's, from the medians when the runs are repeated. The CPU-time ratio
// is the steadier one on a busy machine.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Iteration || median) {
        const std::string& args = r.run_name.args;
        times_[r.run_name.function_name + (args.empty() ? "" : "/" + args)] = {r.GetAdjustedRealTime(),
                                                                             r.GetAdjustedCPUTime()};
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    printRatio("repaint spectra / FFTW planned once", "BM_SpectrogramRepaintSpectra", "BM_AnchorFftwPlannedOnce",
               "goal <= 3x");
    printRatio("summed spectra from memory, batched / per window", "BM_SummarySpectraBatched/32768",
               "BM_SummarySpectraPerWindow/32768", "below 1x");
    printRatio("summed spectra in cache, batched / per window", "BM_SummarySpectraBatched/512",
               "BM_SummarySpectraPerWindow/512", "below 1x");
    printRatio("fresh channel buffer / malloc", "BM_FillFreshChannelBuffer", "BM_AnchorFillFreshMallocBuffer",
               "huge pages: below 1x");
    printRatio("1 GiB file block with write-back / fresh anonymous mapping", "BM_FillFileBlockWithWriteBack",
               "BM_AnchorFillFreshAnonymousMapping", "peak resident sets in the table");
  }

 private:
  void printRatio(const char* what, const std::string& subject, const std::string& anchor, const char* goal) const {
    const auto s = times_.find(subject);
    const auto a = times_.find(anchor);
    if (s == times_.end() || a == times_.end()) return;
    std::printf("%s: %.2fx real time, %.2fx CPU time (%s)\n", what, s->second.first / a->second.first,
                s->second.second / a->second.second, goal);
  }

  std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
