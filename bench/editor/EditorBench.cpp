// What the user of the editor waits for, on a one-hour 44.1 kHz stereo recording
// shown at 1920 × 1080 (offscreen, real painting):
//  - one full redraw of the four charts (anchor: 16 ms, one frame at 60 Hz), also
//    for a one-second recording: the cost must not grow with the length;
//  - one zoom and one scroll step, redraw included (anchor: 16 ms);
//  - cutting one second at the start (anchor: memmove of the same bytes);
//  - building the summaries the views draw from (anchor: the open of the same
//    recording, which builds them once), and their memory against the
//    recording's two channels;
//  - removing one second at 10 %, summaries brought up to date included
//    (anchor: memmove of the same bytes);
//  - resident memory of the loaded recording (limit: 2 × buffer length × 8 bytes
//    + the summaries + 20 MiB; the file's bytes must not stay);
//  - the composites of the window per command (an open, a zoom, a scroll step,
//    a cut; goal: at most 2), and the CPU of one play-line step and one
//    marker-drag step, painting included (goal: 5 ms each; anchor: one copy
//    of the window's pixels, the least a composite costs).
// Each command's time includes the paint the event loop does after it. On an X
// server (QT_QPA_PLATFORM=xcb) each frame's window also holds a small GL
// widget in a window of its own, embedded as a child window, as the program's
// main window holds the browser's view. TEMBRIX_BENCH_NATIVE=inline puts that
// widget among the frame's widgets, so that the whole window is composited
// through GL (as the program did before it embedded the view); =gl puts it
// into a native child widget; =charts puts it among the frame's widgets and
// the charts' panel into a native child widget.
#include "EditorTestSupport.h"
#include "ProcessStatus.h"
#include "shell/FrameLayout.h"

#include "platform/Application.h"
#include "samples/SampleArrays.h"
#include "wav/WaveFile.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using T = TembrixTestAccess;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::int64_t kHour = 3600LL * kRate;

// What the event loop paints after a command has returned.
void paintPending() { QCoreApplication::processEvents(); }

// Counts the composites of one window: the syncs of its backing store that
// painted something. Qt syncs a window on an update request, sent at once by
// repaint() and posted by update(); where the window is GL-composited, each
// sync that painted composites the whole window once.
class TCompositeCounter : public QObject {
 public:
  explicit TCompositeCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~TCompositeCounter() override { qApp->removeEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && receiver == window_) {
      syncing_ = true;
    } else if (event->type() == QEvent::Paint && syncing_ && window_->isAncestorOf(qobject_cast<QWidget*>(receiver))) {
      ++Count;
      syncing_ = false;
    }
    return false;
  }

 private:
  QWidget* window_;
  bool syncing_ = false;
};

template <class Work>
int compositesOf(QWidget* window, Work&& work) {
  TCompositeCounter counter(window);
  work();
  paintPending();
  return counter.Count;
}

long long cpuNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A frame at 1920 × 1080, laid out as the open flow does, shown, with `seconds`
// of a recording. The signal is laid out relative to the recording's length (a
// slow swell under a tone), so a whole view of any length looks alike and the
// painting costs the same.
std::unique_ptr<TFrameTembrix> openRecording(const QTemporaryDir& dir, std::int64_t seconds, long long* rssGrowth,
                                             double* openSeconds = nullptr, int* openComposites = nullptr) {
  const std::string file = (dir.path() + QStringLiteral("/rec%1.wav").arg(seconds)).toStdString();
  const double total = static_cast<double>(seconds * kRate);
  writeWav(file, kRate, 16, 2, seconds * kRate, [total](std::int64_t n, int c) {
    const double swell = 12000 * std::sin(2 * M_PI * 40 * (n / total));
    const double tone = 3000 * std::sin(2 * M_PI * (c ? 5000 : 2000) * n / double(kRate));
    return std::llround(swell + tone);
  });
  auto frame = std::make_unique<TFrameTembrix>();
  frame->resize(1920, 1080);
  const QByteArray native = qgetenv("TEMBRIX_BENCH_NATIVE");
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
    QWidget* box;
    if (native.isEmpty()) {
      // As the program holds the browser's view: in a window of its own,
      // embedded as a child window.
      box = new QWidget;
      (new QOpenGLWidget(box))->resize(8, 8);
      box->winId();
      box = QWidget::createWindowContainer(box->windowHandle(), frame.get());
    } else {
      box = new QWidget(frame.get());
      if (native == "gl") box->setAttribute(Qt::WA_NativeWindow);
      (new QOpenGLWidget(box))->resize(8, 8);
    }
    box->setGeometry(0, 0, 8, 8);
  }
  if (native == "charts") frame->PanelDiagramms->setAttribute(Qt::WA_NativeWindow);
  LayOutFrame(*frame);
  frame->show();
  QApplication::processEvents();
  const long long before = statusBytes("VmRSS:");
  frame->arReportPath = QString::fromStdString(file);
  const auto start = std::chrono::steady_clock::now();
  const int composites = compositesOf(frame.get(), [&] { frame->InputWaveFile(); });
  if (openComposites) *openComposites = composites;
  if (openSeconds) *openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rssGrowth) *rssGrowth = statusBytes("VmRSS:") - before;
  std::remove(file.c_str());
  return frame;
}

QTemporaryDir* tempDir;
std::unique_ptr<TFrameTembrix> hourFrame;
std::unique_ptr<TFrameTembrix> secondFrame;
long long hourRssGrowth = 0;
double hourOpenSeconds = 0;
int hourOpenComposites = 0;

void BM_LoadedHourMemory(benchmark::State& state) {
  for (auto _ : state) {
  }
  const double limit = 2.0 * Tembrix::BufferLength(static_cast<std::uint64_t>(kHour)) * 8 +
                       static_cast<double>(Tembrix::SummaryBytes(kHour)) + 20.0 * 1048576;
  state.counters["rss_growth_MiB"] = hourRssGrowth / 1048576.0;
  state.counters["limit_MiB"] = limit / 1048576.0;
  state.counters["within_limit"] = hourRssGrowth <= limit ? 1 : 0;
}
BENCHMARK(BM_LoadedHourMemory)->Iterations(1);

void repaintWhole(benchmark::State& state, TFrameTembrix& frame) {
  for (auto _ : state) {
    T::RepaintDiagramms(frame, 0, frame.arWAVENOP);
    paintPending();
  }
  state.counters["anchor_ms"] = 16;
}
void BM_RepaintWhole_1h(benchmark::State& state) { repaintWhole(state, *hourFrame); }
void BM_RepaintWhole_1s(benchmark::State& state) { repaintWhole(state, *secondFrame); }
BENCHMARK(BM_RepaintWhole_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RepaintWhole_1s)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What the whole-view redraw spends on working out the points of each view.
void BM_WaveformPointsWhole_1h(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WaveformPoints(T::Document(*hourFrame), 0, hourFrame->arWAVENOP));
}
void BM_SpectrogramColumnsWhole_1h(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SpectrogramColumns(T::Document(*hourFrame), 0, hourFrame->arWAVENOP));
}
BENCHMARK(BM_WaveformPointsWhole_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SpectrogramColumnsWhole_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Zoom_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  f.SpeedButtonSelect->setChecked(true);
  for (auto _ : state) {
    T::TimeSelect(f).Lo = 1000.0;
    T::TimeSelect(f).Hi = 1600.0;
    f.ButtonMoreClick(f.ButtonMore);
    paintPending();
  }
  state.counters["anchor_ms"] = 16;
}
BENCHMARK(BM_Zoom_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScrollStep_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  int position = 10;
  for (auto _ : state) {
    position = position == 10 ? 11 : 10;
    f.ScrollBar1->setValue(position);
    f.ScrollBar1Scroll(f.ScrollBar1, 0, position);
    paintPending();
  }
  state.counters["anchor_ms"] = 16;
}
BENCHMARK(BM_ScrollStep_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The anchor: moving the same bytes with memmove, in the same buffers.
void BM_CutAnchorMemmove_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  for (auto _ : state) {
    const std::size_t bytes = static_cast<std::size_t>(f.arWAVENOP - kRate) * sizeof(double);
    std::memmove(f.arLeftCH, f.arLeftCH + kRate, bytes);
    std::memmove(f.arRightCH, f.arRightCH + kRate, bytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CutAnchorMemmove_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CutOneSecondAtStart_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  f.SpeedButtonSelect->setChecked(true);
  for (auto _ : state) {
    T::TimeSelect(f).Lo = 0.0;
    T::TimeSelect(f).Hi = 1.0;
    f.ButtonSelectCutClick(f.ButtonSelectCut);
    paintPending();
  }
  state.counters["frames_left"] = double(f.arWAVENOP);
}
BENCHMARK(BM_CutOneSecondAtStart_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BuildSummaries_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  for (auto _ : state) {
    Tembrix::TRecordingSummary summary;
    summary.Build(f.arLeftCH, f.arRightCH, f.arWAVENOP);
  }
  state.counters["open_ms"] = hourOpenSeconds * 1000;  // the first open, summaries included
  const double recording = 2.0 * sizeof(double) * hourFrame->arWAVENOP;
  state.counters["summary_share_of_recording_pc"] = 100.0 * Tembrix::SummaryBytes(hourFrame->arWAVENOP) / recording;
}
BENCHMARK(BM_BuildSummaries_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One second removed at 10 % of the recording: the anchor moves the same bytes.
std::int32_t tenPercent() { return hourFrame->arWAVENOP / 10; }
void BM_CutAnchorMemmoveAt10pc_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  for (auto _ : state) {
    const std::int32_t n1 = tenPercent(), n2 = n1 + static_cast<std::int32_t>(kRate);
    const std::size_t bytes = static_cast<std::size_t>(f.arWAVENOP - n2) * sizeof(double);
    std::memmove(f.arLeftCH + n1, f.arLeftCH + n2, bytes);
    std::memmove(f.arRightCH + n1, f.arRightCH + n2, bytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CutAnchorMemmoveAt10pc_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RemoveFramesAt10pc_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  for (auto _ : state) T::RemoveFrames(f, tenPercent(), tenPercent() + static_cast<std::int32_t>(kRate));
  state.counters["frames_left"] = double(f.arWAVENOP);
}
BENCHMARK(BM_RemoveFramesAt10pc_1h)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The composites each command ends in, once each, on the hour.
void BM_CompositesPerCommand_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  f.SpeedButtonSelect->setChecked(true);
  int zoom = 0, scroll = 0, cut = 0;
  for (auto _ : state) {
    zoom = compositesOf(&f, [&] {
      T::TimeSelect(f).Lo = 1000.0;
      T::TimeSelect(f).Hi = 1600.0;
      f.ButtonMoreClick(f.ButtonMore);
    });
    scroll = compositesOf(&f, [&] {
      int position = f.ScrollBar1->value() + 1;
      f.ScrollBar1->setValue(position);
      f.ScrollBar1Scroll(f.ScrollBar1, 0, position);
    });
    cut = compositesOf(&f, [&] {
      T::TimeSelect(f).Lo = f.Chart1->BottomAxis->Minimum();
      T::TimeSelect(f).Hi = T::TimeSelect(f).Lo + 1.0;
      f.ButtonSelectCutClick(f.ButtonSelectCut);
    });
  }
  state.counters["open"] = hourOpenComposites;
  state.counters["zoom"] = zoom;
  state.counters["scroll"] = scroll;
  state.counters["cut"] = cut;
  state.counters["goal"] = 2;
}
BENCHMARK(BM_CompositesPerCommand_1h)->Iterations(1);

// CPU per step of `step`, which moves something by a few pixels, the paint
// that follows included: the process's (a GL composite runs on the GL driver's
// threads too) and the GUI thread's; and the composites of the window per step.
template <class Step>
void timeSteps(benchmark::State& state, Step&& step) {
  TFrameTembrix& f = *hourFrame;
  paintPending();
  TCompositeCounter counter(&f);
  const long long process = cpuNs(CLOCK_PROCESS_CPUTIME_ID), thread = cpuNs(CLOCK_THREAD_CPUTIME_ID);
  int i = 0;
  for (auto _ : state) {
    step(i++);
    paintPending();
  }
  const double steps = double(state.iterations());
  state.counters["cpu_ms_per_step"] = double(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - process) / 1e6 / steps;
  state.counters["thread_cpu_ms_per_step"] = double(cpuNs(CLOCK_THREAD_CPUTIME_ID) - thread) / 1e6 / steps;
  state.counters["composites_per_step"] = double(counter.Count) / steps;
  state.counters["goal_cpu_ms"] = 5;
}

// The play line moves as the playback's timer moves it: 3 pixels a step.
void BM_PlayLineStep_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  TStaticText* line = f.StaticTextPlayPosition;
  const TChartRect r = f.Chart1->ChartRect();
  line->show();
  timeSteps(state, [&](int i) {
    const int left = f.Chart1->Left() + r.Left + (3 * i) % r.Width();
    line->setGeometry(left, r.Top + 1, line->width(), 2 * f.Chart1->Height() + 2 * f.Chart4->Height());
  });
  line->hide();
}
BENCHMARK(BM_PlayLineStep_1h)->Unit(benchmark::kMillisecond)->MinTime(1);

// The low marker dragged 3 pixels to the right and back, the left button held.
void BM_MarkerDragStep_1h(benchmark::State& state) {
  TFrameTembrix& f = *hourFrame;
  f.SpeedButtonSelect->setChecked(true);
  T::TimeSelect(f).Lo = f.Chart1->BottomAxis->Minimum();
  T::TimeSelect(f).Hi = f.Chart1->BottomAxis->Maximum();
  T::TimeSelectRedraw(f);
  TStaticText* lo = T::TimeSelect(f).LoTimeLine;
  timeSteps(state, [&](int i) { f.ArrMouseMove(lo, ssLeft, i % 2 ? -3 : 4, 0); });
}
BENCHMARK(BM_MarkerDragStep_1h)->Unit(benchmark::kMillisecond)->MinTime(1);

// The anchor: one copy of the window's pixels.
void BM_WindowPixelsCopyAnchor(benchmark::State& state) {
  std::vector<std::uint32_t> from(1920 * 1080, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(std::uint32_t));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WindowPixelsCopyAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  QTemporaryDir dir;
  tempDir = &dir;
  hourFrame = openRecording(dir, 3600, &hourRssGrowth, &hourOpenSeconds, &hourOpenComposites);
  secondFrame = openRecording(dir, 1, nullptr);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  secondFrame.reset();
  hourFrame.reset();
  return 0;
}
