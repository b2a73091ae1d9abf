// Block-move speed: the three variants and the installed entry point beside
// the C library's memmove, disjoint and overlapping (destination = source + 8),
// and both shifted off alignment (source + 5, destination + 19), from 8 bytes
// to 256 MiB, with a streaming copy as the memory-bandwidth
// limit. After the run a table gives every ratio against the anchors of the
// same run.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "blockmove/BlockMove.h"
#include "blockmove/CpuIdent.h"

namespace {

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
const std::vector<std::size_t> Sizes = {8,       36,      64,      200,     1 * KiB,  4 * KiB,
                                        64 * KiB, 256 * KiB, 1 * MiB, 8 * MiB, 64 * MiB, 256 * MiB};

// Two page-aligned buffers large enough for the biggest move, touched once and
// advised for huge pages so that no benchmark pays for first-touch faults.
class Buffers {
 public:
  // size_ is declared before source_ and dest_, so it is already set when allocate() runs for each
  // buffer; moving the size_ field below them would make both mappings use an unset size.
  explicit Buffers(std::size_t size) : size_(size), source_(allocate()), dest_(allocate()) {}
  ~Buffers() {
    munmap(source_, size_);
    munmap(dest_, size_);
  }
  // Copying is deleted because the destructor unmaps both buffers, so a copy would unmap the same
  // pages a second time.
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  unsigned char* source() const { return source_; }
  unsigned char* dest() const { return dest_; }

 private:
  unsigned char* allocate() const {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, size_, MADV_HUGEPAGE);
    // Writing every byte touches each page here, so page faults happen at construction and not
    // inside a timed loop.
    std::memset(p, 0x5A, size_);
    return static_cast<unsigned char*>(p);
  }
  std::size_t size_;
  unsigned char* source_;
  unsigned char* dest_;
};

// Set in main to a Buffers object that lives until main returns, which covers every benchmark run;
// run() and the streaming lambdas read it.
Buffers* buffers = nullptr;

// The memory-bandwidth limit: 32-byte aligned loads and streaming stores,
// 128 bytes per step; both buffers are page-aligned and sizes multiples of 128
// from 256 bytes up (smaller sizes copy with a plain loop).
__attribute__((target("avx2"))) void streamingCopy(const void* source, void* dest, std::size_t count) {
  auto s = static_cast<const __m256i*>(source);
  auto d = static_cast<__m256i*>(dest);
  // For example, count 200 gives one 128-byte step and then 72 bytes in the byte loop, while count
  // 8 gives no step and 8 bytes in the byte loop.
  std::size_t steps = count / 128;
  for (; steps > 0; --steps, s += 4, d += 4) {
    // The aligned loads require 32-byte alignment, which holds because the only caller passes
    // buffers->source() and buffers->dest() at offset 0.
    const __m256i a = _mm256_load_si256(s), b = _mm256_load_si256(s + 1), c = _mm256_load_si256(s + 2),
                  e = _mm256_load_si256(s + 3);
    _mm256_stream_si256(d, a), _mm256_stream_si256(d + 1, b), _mm256_stream_si256(d + 2, c),
        _mm256_stream_si256(d + 3, e);
  }
  // The fence orders the streaming stores before the byte tail and before ClobberMemory, so a
  // timed iteration cannot end with those stores still unordered.
  _mm_sfence();
  auto sb = reinterpret_cast<const unsigned char*>(s);
  auto db = reinterpret_cast<unsigned char*>(d);
  for (std::size_t i = 0; i < count % 128; ++i) db[i] = sb[i];
}

// Swaps the arguments into memmove's destination-first order so the library call fits the
// source-first TMoveDispatch slot.
void libraryMemmove(const void* source, void* dest, std::intptr_t count) {
  std::memmove(dest, source, static_cast<std::size_t>(count));
}

struct Contender {
  const char* name;
  BlockMove::TMoveDispatch move;
};

enum class Mode { Disjoint, Overlapping, Unaligned };
// Indexed by static_cast<int>(mode), so the order must match the Mode enum.
const char* const ModeNames[] = {"disjoint", "overlap8", "unaligned"};

void run(benchmark::State& state, BlockMove::TMoveDispatch move, Mode mode, std::size_t size) {
  // Unaligned puts the source at offset 5 and the destination at offset 19, so their offsets
  // differ by 14 and are not multiples of 32. Overlapping writes 8 bytes above the source in the
  // same buffer, so a plain front-to-back copy would overwrite bytes it has not read yet.
  const unsigned char* source = buffers->source() + (mode == Mode::Unaligned ? 5 : 0);
  unsigned char* dest = mode == Mode::Overlapping ? buffers->source() + 8
                        : mode == Mode::Unaligned ? buffers->dest() + 19
                                                  : buffers->dest();
  for (auto _ : state) {
    move(source, dest, static_cast<std::intptr_t>(size));
    benchmark::ClobberMemory();
  }
  // This sets the bytes_per_second counter that RatioReporter reads for every run.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Collects every result so the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the benchmark.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // A single iteration run counts only when it arrives alone. With repetitions the
      // per-repetition runs are skipped and the median aggregate is stored. The key is
      // run_name.str(), which must match name(), for example "Move/SSE/unaligned/4096".
      if (run.run_type == Run::RT_Iteration && runs.size() == 1)
        bytesPerSecond_[run.run_name.str()] = run.counters.at("bytes_per_second").value;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        bytesPerSecond_[run.run_name.str()] = run.counters.at("bytes_per_second").value;
    }
  }

  // Each row is one mode and size. Every variant is divided by memmove in the same mode and by the
  // streaming copy, which is only ever run disjoint. For example, 20e9 B/s against a memmove rate
  // of 16e9 B/s prints 1.25.
  void printRatios(const std::vector<const char*>& variants) const {
    std::printf("\nThroughput ratios (same run). Columns: variant / memmove, and / streaming copy\n");
    std::printf("%-12s %-10s", "mode", "size");
    for (const char* v : variants) std::printf(" %8s/lib %8s/str", v, v);
    std::printf("\n");
    for (const char* mode : ModeNames) {
      for (const std::size_t size : Sizes) {
        const double library = rate("memmove", mode, size), streaming = rate("stream", "disjoint", size);
        if (library == 0.0) continue;  // not run (filtered out)
        std::printf("%-12s %-10zu", mode, size);
        for (const char* v : variants) {
          const double r = rate(v, mode, size);
          if (streaming == 0.0) std::printf(" %12.2f %12s", r / library, "-");
          else std::printf(" %12.2f %12.2f", r / library, r / streaming);
        }
        std::printf("   (memmove %.1f GB/s, stream %.1f GB/s)\n", library / 1e9, streaming / 1e9);
      }
    }
  }

 private:
  // Returns 0.0 for a name that was never recorded, and printRatios treats 0.0 as "not run".
  double rate(const std::string& who, const std::string& mode, std::size_t size) const {
    const auto found = bytesPerSecond_.find(name(who, mode, size));
    return found == bytesPerSecond_.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> bytesPerSecond_;

 public:
  static std::string name(const std::string& who, const std::string& mode, std::size_t size) {
    // For example, name("IA32", "overlap8", 64) gives "Move/IA32/overlap8/64".
    return "Move/" + who + "/" + mode + "/" + std::to_string(size);
  }
};

}  // namespace

int main(int argc, char** argv) {
  CpuIdent::GetCPUInfo();
  BlockMove::Initialize();
  // The "installed variant" text depends only on the isSSE bit. It does not show which routine
  // Initialize installed.
  std::printf("L2 %u KB, PrefetchLimit %d, installed variant %s\n", unsigned{CpuIdent::CPU.L2CacheSize},
              BlockMove::PrefetchLimit, CpuIdent::CPU.InstructionSupport.test(CpuIdent::isSSE) ? "SSE" : "not SSE");

  // The extra 4096 bytes leave room for the +8 and +19 destination offsets and the +5 source
  // offset at the largest size.
  Buffers storage(Sizes.back() + 4096);
  buffers = &storage;

  const std::vector<Contender> contenders = {{"memmove", libraryMemmove},
                                             {"IA32", BlockMove::MoveDispatch_IA32},
                                             {"MMX", BlockMove::MoveDispatch_MMX},
                                             {"SSE", BlockMove::MoveDispatch_SSE},
                                             {"Move", BlockMove::Move}};
  for (const std::size_t size : Sizes) {
    // The streaming copy is registered once per size and in disjoint mode only, because it is a
    // single bandwidth reference for all three modes.
    benchmark::RegisterBenchmark(RatioReporter::name("stream", "disjoint", size).c_str(),
                                 [size](benchmark::State& state) {
                                   for (auto _ : state) {
                                     streamingCopy(buffers->source(), buffers->dest(), size);
                                     benchmark::ClobberMemory();
                                   }
                                   state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
                                 });
    for (const Mode mode : {Mode::Disjoint, Mode::Overlapping, Mode::Unaligned})
      for (const Contender& c : contenders)
        benchmark::RegisterBenchmark(
            RatioReporter::name(c.name, ModeNames[static_cast<int>(mode)], size).c_str(),
            [c, mode, size](benchmark::State& state) { run(state, c.move, mode, size); });
  }

  // This runs after registration so that --benchmark_filter and the other flags apply to the
  // benchmarks registered above.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // memmove is left out of the list because it is the denominator of every ratio.
  reporter.printRatios({"IA32", "MMX", "SSE", "Move"});
  benchmark::Shutdown();
  return 0;
}
