// Filling a 1 GiB block whose pages live in an unnamed file on disk, writing
// back behind the fill as a load does (every 16 MiB: start writing the 16 MiB
// just filled, wait for the 16 MiB before and drop them). Anchor: the same
// bytes written into a fresh plain anonymous mapping. Both report the highest
// resident set seen during the fill. The file goes to $TEMBRIX_BENCH_FOLDER,
// else /var/tmp.
#include "ProcessStatus.h"
#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
constexpr std::int64_t Bytes = 1024 * MiB;
constexpr std::int64_t Step = 16 * MiB;

// Fills the block step by step; `behind` runs after each step with its start.
template <typename Behind>
long long fillBlock(double* block, Behind behind) {
  long long peak = 0;
  for (std::int64_t from = 0; from < Bytes; from += Step) {
    for (std::int64_t i = from / 8; i < (from + Step) / 8; ++i) block[i] = static_cast<double>(i);
    behind(from);
    peak = std::max(peak, statusBytes("VmRSS:"));
  }
  benchmark::ClobberMemory();
  return peak;
}

void BM_FillFileBlockWithWriteBack(benchmark::State& state) {
  if (!LoadExternal::LoadDynamicIIPP()) {
    state.SkipWithError("library not loaded");
    return;
  }
  const char* env = std::getenv("TEMBRIX_BENCH_FOLDER");
  const std::string folder = env != nullptr ? env : "/var/tmp";
  long long peak = 0;
  for (auto _ : state) {
    double* block = IPPDynamic::IIPP_MallocDoubleInFolder(static_cast<int>(Bytes / 8), folder.c_str());
    if (block == nullptr) {
      state.SkipWithError(("no block in " + folder + ": " + std::strerror(errno)).c_str());
      break;
    }
    peak = std::max(peak, fillBlock(block, [block](std::int64_t from) {
                      IPPDynamic::IIPP_WriteBack(block, from, Step, 0);
                      if (from >= Step) IPPDynamic::IIPP_WriteBack(block, from - Step, Step, 1);
                    }));
    IPPDynamic::IIPP_WriteBack(block, Bytes - Step, Step, 1);
    IPPDynamic::IIPP_Free(block);
  }
  state.counters["peakRssMiB"] = static_cast<double>(peak) / MiB;
  LoadExternal::FreeDynamicIIPP();
}

void BM_AnchorFillFreshAnonymousMapping(benchmark::State& state) {
  long long peak = 0;
  for (auto _ : state) {
    void* mapped = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      state.SkipWithError("no mapping");
      break;
    }
    peak = std::max(peak, fillBlock(static_cast<double*>(mapped), [](std::int64_t) {}));
    munmap(mapped, Bytes);
  }
  state.counters["peakRssMiB"] = static_cast<double>(peak) / MiB;
}

}  // namespace

BENCHMARK(BM_FillFileBlockWithWriteBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnchorFillFreshAnonymousMapping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
