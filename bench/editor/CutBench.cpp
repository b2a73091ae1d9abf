// Cutting ten seconds out of a three-hour 44.1 kHz stereo recording held in
// memory (7.6 GB of arrays), its summaries brought up to date included, each
// cut undone between the runs (not timed):
//  - at 5 % of the recording: the frames before the cut move forward (goal:
//    0.3 s of wall time);
//  - in the middle: either side moves half the recording (goal: its anchor).
// Anchor: memmove of the bytes the same cut moves, in the same arrays.
#include "editor/TembrixDocument.h"

#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"
#include "samples/SampleArrays.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

// Fills the document with made-up frames, as a load would.
struct TTembrixDocumentTestAccess {
  static void Adopt(TTembrixDocument& doc, pDoubleArray left, pDoubleArray right, std::int32_t frames) {
    doc.adopt(Tembrix::TChannelArrays(left, right), frames, 44100, 16, 2);
  }
};

namespace {

constexpr std::int32_t kFrames = 3 * 3600 * 44100, kCut = 10 * 44100;

TTembrixDocument& threeHours() {
  static const std::unique_ptr<TTembrixDocument> doc = [] {
    auto d = std::make_unique<TTembrixDocument>();
    if (!d->AcquireLibrary()) std::abort();
    const auto length = static_cast<int>(Tembrix::BufferLength(kFrames));
    pDoubleArray left = IPPDynamic::IIPP_MallocDouble(length), right = IPPDynamic::IIPP_MallocDouble(length);
    if (!left || !right) std::abort();
    for (std::int32_t i = 0; i < kFrames; ++i) {
      left[i] = double(std::int16_t(i * 2654435761u >> 16));
      right[i] = -left[i];
    }
    TTembrixDocumentTestAccess::Adopt(*d, left, right, kFrames);
    return d;
  }();
  return *doc;
}

void cutAndUndo(benchmark::State& state, std::int32_t n1) {
  TTembrixDocument& doc = threeHours();
  for (auto _ : state) {
    doc.RemoveFrames(n1, n1 + kCut);
    state.PauseTiming();
    if (!doc.CanUndo()) state.SkipWithError("the cut was not kept");
    doc.UndoCut();
    state.ResumeTiming();
  }
}

// What the cut at n1 moves, the shorter side, with memmove.
void anchor(benchmark::State& state, std::int32_t n1) {
  TTembrixDocument& doc = threeHours();
  const bool head = n1 < kFrames - (n1 + kCut);
  for (auto _ : state) {
    for (double* x : {static_cast<double*>(doc.arLeftCH), static_cast<double*>(doc.arRightCH)}) {
      if (head)
        std::memmove(x + kCut, x, std::size_t(n1) * sizeof(double));
      else
        std::memmove(x + n1, x + n1 + kCut, std::size_t(kFrames - n1 - kCut) * sizeof(double));
    }
    benchmark::ClobberMemory();
  }
}

void BM_MemmoveAnchorAt5pc_3h(benchmark::State& state) { anchor(state, kFrames / 20); }
void BM_Cut10sAt5pc_3h(benchmark::State& state) { cutAndUndo(state, kFrames / 20); }
void BM_MemmoveAnchorInTheMiddle_3h(benchmark::State& state) { anchor(state, kFrames / 2 - kCut / 2); }
void BM_Cut10sInTheMiddle_3h(benchmark::State& state) { cutAndUndo(state, kFrames / 2 - kCut / 2); }

BENCHMARK(BM_MemmoveAnchorAt5pc_3h)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Cut10sAt5pc_3h)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_MemmoveAnchorInTheMiddle_3h)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_Cut10sInTheMiddle_3h)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
