// The editor frame: construction, the document and loading, the waveform view
// and the spectrogram view.
#include "EditorTestSupport.h"
#include "FrameFixture.h"

#include "dsp/IPPDynamic.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

#include <unistd.h>

using T = TembrixTestAccess;

namespace {

// Fixture for frames that tests here build and drive directly. Its helpers write a generated
// recording and read back which frames the waveform chart drew.
class Frame : public FrameFixture {
 protected:
  // Asks the fixture for Shown::No. ShownFrame below uses the fixture's default constructor, which
  // the hover test needs.
  Frame() : FrameFixture(Shown::No) {}

  // A counting recording of `frames` frames at `rate`, loaded.
  void loadCounting(std::int64_t frames, std::uint32_t rate = 8000) {
    // In a counting recording the left channel holds each frame's index and the right channel its
    // negation, as the loading test checks at frame 1234.
    writeCountingWav(path("counting.wav").toStdString(), rate, frames);
    load(path("counting.wav"));
  }
  // Frame index of each waveform point, from its time.
  std::vector<std::int64_t> drawnFrames() const {
    std::vector<std::int64_t> out;
    // The time of frame i is (i + 1) / rate, because arTimeLine[0] is 1/8000. Rounding x·rate and
    // subtracting one gives i back: x = 0.125 s at 8000 Hz gives 1000 − 1 = 999.
    for (double x : frame->Series1->XValues.Values()) out.push_back(std::llround(x * T::arSampRate(*frame)) - 1);
    return out;
  }
};

}  // namespace

// --- Construction ---

TEST_F(Frame, FreshFrameOffersOnlySelectScaleAndSave) {
  TFrameTembrix& f = *frame;
  EXPECT_TRUE(f.SpeedButtonSelect->isEnabled());
  EXPECT_FALSE(f.SpeedButtonSelect->isChecked());
  EXPECT_TRUE(f.SpeedButtonSelect->isCheckable());
  EXPECT_TRUE(f.ComboBoxYChart->isEnabled());
  EXPECT_EQ(f.ComboBoxYChart->currentText(), QStringLiteral("Авто"));
  // Index 1 is "Авто". The scale tests move Up from it to index 0, "Фикс".
  EXPECT_EQ(f.ComboBoxYChartItemIndex(), 1);
  EXPECT_TRUE(f.ButtonFileSave->isEnabled());
  // Every control that acts on a loaded recording or on a selection starts disabled. The class
  // name in the failure message tells which widget broke the rule.
  for (QWidget* w : std::initializer_list<QWidget*>{f.ButtonSelectCut, f.ButtonMore, f.ButtonLess, f.Button1,
                                                    f.ButtonStop, f.CheckBoxChannel1, f.CheckBoxChannel2,
                                                    f.ScrollBar1})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_TRUE(f.CheckBoxChannel1->isChecked());
  EXPECT_TRUE(f.CheckBoxChannel2->isChecked());
  // The scroll bar's 0 … 100 range is in place before any zoom sets a position.
  EXPECT_EQ(f.ScrollBar1->minimum(), 0);
  EXPECT_EQ(f.ScrollBar1->maximum(), 100);
  EXPECT_EQ(f.ScrollBar1->value(), 0);
  EXPECT_EQ(f.SaveDialog1.Filter, QStringLiteral("wav|*.wav"));
  EXPECT_EQ(f.SaveDialog1.DefaultExt, QStringLiteral("wav"));
  EXPECT_FALSE(f.StaticTextPlayPosition->isVisibleTo(&f));
  EXPECT_EQ(f.StaticTextPlayPosition->Color(), QColor(Qt::red));

  // The captions the user reads.
  EXPECT_EQ(f.ButtonSelectCut->text(), QStringLiteral("Вырезать"));
  EXPECT_EQ(f.ButtonMore->text(), QStringLiteral("Увеличить"));
  EXPECT_EQ(f.ButtonLess->text(), QStringLiteral("Сброс"));
  EXPECT_EQ(f.SpeedButtonSelect->text(), QStringLiteral("Выделить"));
  EXPECT_EQ(f.ButtonFileSave->text(), QStringLiteral("Сохранить в файл"));
  EXPECT_EQ(f.GroupBoxChannels->title(), QStringLiteral("Выбор каналов"));
  EXPECT_EQ(f.CheckBoxChannel1->text(), QStringLiteral("Левый"));
  EXPECT_EQ(f.CheckBoxChannel2->text(), QStringLiteral("Правый"));
  EXPECT_EQ(f.Chart3->Title(), QStringLiteral("Левый канал. График частотного спектра."));
}

// Checks the markers as built: both time lines, the band between them, and where they sit in the
// stacking order of the diagrams panel.
TEST_F(Frame, MarkersAreHiddenOrangeAndAboveEverythingElse) {
  TTimeSelect& ts = T::TimeSelect(*frame);
  const QColor orange(0xFF, 0x6A, 0x00);
  for (TStaticText* line : {ts.LoTimeLine, ts.HiTimeLine}) {
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->parentWidget(), frame->PanelDiagramms);
    EXPECT_FALSE(line->isVisibleTo(frame.get()));
    EXPECT_TRUE(line->isEnabled());
    // One pixel wide at rest; hovering widens both lines to two.
    EXPECT_EQ(line->width(), 1);
    EXPECT_EQ(line->Color(), orange);
    EXPECT_EQ(line->cursor().shape(), Qt::SizeHorCursor);
    // Only the time lines carry the four mouse handlers that make them draggable. The band is
    // checked to have neither a move nor a down handler.
    EXPECT_TRUE(line->OnMouseMove && line->OnMouseLeave && line->OnMouseDown && line->OnMouseUp);
  }
  ASSERT_NE(ts.ColorLabel, nullptr);
  EXPECT_EQ(ts.ColorLabel->parentWidget(), frame->PanelDiagramms);
  EXPECT_FALSE(ts.ColorLabel->isVisibleTo(frame.get()));
  EXPECT_EQ(ts.ColorLabel->height(), 10);
  EXPECT_EQ(ts.ColorLabel->Color(), orange);
  EXPECT_FALSE(ts.ColorLabel->OnMouseMove || ts.ColorLabel->OnMouseDown);

  // Stacking: the last three children of the panel, ColorLabel topmost.
  QList<QWidget*> order;
  // Qt keeps sibling widgets in the children list in stacking order, lowest first. So the last
  // three entries are drawn above every chart.
  for (QObject* o : frame->PanelDiagramms->children())
    if (auto* w = qobject_cast<QWidget*>(o)) order.append(w);
  ASSERT_GE(order.size(), 3);
  EXPECT_EQ(order.at(order.size() - 3), ts.LoTimeLine);
  EXPECT_EQ(order.at(order.size() - 2), ts.HiTimeLine);
  EXPECT_EQ(order.at(order.size() - 1), ts.ColorLabel);
}

TEST_F(Frame, ChartsShareTheLabelRoomAndStackLeftWaveLeftSpectrumRightWaveRightSpectrum) {
  // 924 × 584 is the size the heights below are worked out for.
  frame->resize(924, 584);
  LayOutFrame(*frame);
  for (TChart* c : {frame->Chart1, frame->Chart2, frame->Chart3, frame->Chart4}) {
    // A shared label width of 30 makes every plot area start at the same x, so one time falls in
    // the same pixel column in all four charts.
    EXPECT_EQ(c->LeftAxis->LabelsSize(), 30);
    EXPECT_EQ(c->ChartRect().Left, frame->Chart1->ChartRect().Left);
  }
  // Top to bottom: left waveform, left spectrum, right waveform, right spectrum.
  EXPECT_LT(frame->Chart1->y(), frame->Chart3->y());
  EXPECT_LT(frame->Chart3->y(), frame->Chart2->y());
  EXPECT_LT(frame->Chart2->y(), frame->Chart4->y());
  EXPECT_FALSE(frame->Series3->BandPen.Visible);
  EXPECT_FALSE(frame->Series4->BandPen.Visible);
  // Outer heights: 584 − 150 = 434 for the diagrams, 434 div 4 per chart.
  EXPECT_EQ(frame->PanelDiagramms->height(), 434);
  // 434 / 4 is 108.5, truncated to 108, so the four charts leave 2 pixels of the panel over.
  EXPECT_EQ(frame->Chart4->height(), 108);
  EXPECT_EQ(frame->PanelDirect->y(), frame->PanelDiagramms->y() + 434);
}

// The two frames load the same file. Destroying the first must leave the library loaded and the
// second able to compute spectra.
TEST(FrameLifetime, ClosingOneOfTwoFramesLeavesTheOtherDrawingSpectrograms) {
  QTemporaryDir dir;
  const std::string file = (dir.path() + QStringLiteral("/two.wav")).toStdString();
  writeCountingWav(file, 8000, 2000);
  auto first = std::make_unique<TFrameTembrix>();
  auto second = std::make_unique<TFrameTembrix>();
  first->arReportPath = second->arReportPath = QString::fromStdString(file);
  first->InputWaveFile();
  second->InputWaveFile();
  first.reset();

  ASSERT_TRUE(IPPDynamic::LibIntelIPP_Loaded);
  second->Series3->Clear();
  T::RepaintDiagramms(*second, 0, 1000);
  // A span of 1000 frames is over 300, so the columns cap at 300, with 32 bins each for this
  // 2000-frame recording.
  EXPECT_EQ(second->Series3->Count(), 300 * 32);
}

// The real program path: a folder where the library can neither be loaded nor
// unpacked (a directory stands at its name). The frame shows the two-line error
// and the process ends with exit code 1.
TEST(FrameLifetime, UnloadableLibraryShowsTheErrorAndExitsWithCodeOne) {
  QTemporaryDir dir;
  namespace fs = std::filesystem;
  const fs::path folder = dir.path().toStdString();
  const fs::path program = folder / "frame_without_library";
  // TEMBRIX_FRAME_PROBE names the FrameProbe program. The copy runs from the temporary folder,
  // away from the library.
  fs::copy_file(TEMBRIX_FRAME_PROBE, program);
  // With a directory under the library's file name, neither loading nor unpacking a file there can
  // succeed.
  fs::create_directory(folder / "ipps-7.0.dll");

  QProcess p;
  p.start(QString::fromStdString(program.string()), {});
  // Sixty seconds in milliseconds, so a hung child fails the test instead of blocking it.
  ASSERT_TRUE(p.waitForFinished(60000));
  // A normal exit with code 1 means the process ended through exit, not a crash.
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  // Printer writes the error, with \r between its two lines. "clean-up" shows that static
  // destructors ran, and the missing "constructed" shows the frame's constructor never returned.
  EXPECT_EQ(out, QStringLiteral("message|Не удается загрузить библиотеки обработки сигнала\rДальнейшая работа "
                                "невозможна|Ошибка|error\nclean-up\n"));
}

// --- The document and loading ---

TEST_F(Frame, LoadingFillsTheDocumentAndDrawsTheWholeRecording) {
  loadCounting(5000, 8000);
  TFrameTembrix& f = *frame;
  EXPECT_EQ(f.arWAVENOP, 5000);
  EXPECT_EQ(T::dn(f), 5000);
  EXPECT_EQ(T::arSampRate(f), 8000u);
  EXPECT_EQ(T::arBitsPerSample(f), 16);
  // Times begin at one frame's length, not at zero.
  EXPECT_DOUBLE_EQ(f.arTimeLine[0], 1.0 / 8000);
  EXPECT_DOUBLE_EQ(f.arTimeLine[4999], 5000.0 / 8000);
  EXPECT_EQ(f.arLeftCH[1234], 1234);
  EXPECT_EQ(f.arRightCH[1234], -1234);
  // The range 0 … 5000: every frame, the last one included.
  ASSERT_EQ(f.Series1->Count(), 5000);
  ASSERT_EQ(f.Series2->Count(), 5000);
  EXPECT_DOUBLE_EQ(f.Series1->XValues[4999], f.arTimeLine[4999]);
  EXPECT_EQ(f.Series1->YValues[4999], 4999);
  EXPECT_EQ(f.Series2->YValues[4999], -4999);
  // The bottom axis spans exactly the first to the last frame's time.
  EXPECT_DOUBLE_EQ(f.Chart1->BottomAxis->Minimum(), f.arTimeLine[0]);
  EXPECT_DOUBLE_EQ(f.Chart1->BottomAxis->Maximum(), f.arTimeLine[4999]);
  EXPECT_GT(f.Series3->Count(), 0);
  EXPECT_GT(f.Series4->Count(), 0);
  // Loading does not touch the selection.
  EXPECT_FALSE(f.SpeedButtonSelect->isChecked());
  EXPECT_FALSE(f.ButtonMore->isEnabled());
}

TEST_F(Frame, RejectedFileLeavesEverythingEmpty) {
  const std::string file = path("not-a-wave.wav").toStdString();
  std::ofstream(file) << "this is not a RIFF file at all, just some text";
  load(QString::fromStdString(file));
  TFrameTembrix& f = *frame;
  // A rejected file must leave the frame count, both rates and every series at zero, with no
  // partly read data.
  EXPECT_EQ(f.arWAVENOP, 0);
  EXPECT_EQ(T::dn(f), 0);
  EXPECT_EQ(T::arSampRate(f), 0u);
  EXPECT_EQ(T::arBitsPerSample(f), 0);
  for (TChartSeries* s : std::initializer_list<TChartSeries*>{f.Series1, f.Series2, f.Series3, f.Series4})
    EXPECT_EQ(s->Count(), 0);
}

TEST_F(Frame, TimeConvertsToFrameByRoundingHalfToEven) {
  loadCounting(8000, 8000);
  TFrameTembrix& f = *frame;
  // 0.5 s × 8000 = 4000 exactly.
  EXPECT_EQ(f.timeToFrame(0.5), 4000);
  EXPECT_EQ(f.timeToFrame(f.arTimeLine[3999]), 4000);  // the time of frame i gives i + 1
  EXPECT_EQ(f.timeToFrame(0.0078125), 62);   // 62.5 exactly: to the even neighbour
  EXPECT_EQ(f.timeToFrame(0.0234375), 188);  // 187.5 exactly
  EXPECT_EQ(f.timeToFrame(1e30), INT32_MAX);  // saturates instead of overflowing
  EXPECT_EQ(f.timeToFrame(-1e30), INT32_MIN);
  // NaN lands on the low end, like minus infinity.
  EXPECT_EQ(f.timeToFrame(std::nan("")), INT32_MIN);

  // A span's length subtracts in extended precision as well: these two times
  // lie 145818.5 frames apart, which a subtraction in double turns into a
  // value just above the half.
  EXPECT_EQ(f.spanToFrames(0.0070180625, 18.2343305625), 145818);
  // 62.5 again, rounded to the even 62.
  EXPECT_EQ(f.spanToFrames(0.0, 0.0078125), 62);
  // 2·10³⁰ s is far beyond the int32 range of frames, so the span saturates high.
  EXPECT_EQ(f.spanToFrames(-1e30, 1e30), INT32_MAX);
  EXPECT_EQ(f.spanToFrames(0.0, std::nan("")), INT32_MIN);
}

// --- Waveform view ---

TEST_F(Frame, WaveformDrawsEveryFrameUpToTenThousandAndSamplesOfEachChannelBeyond) {
  loadCounting(60000);
  TFrameTembrix& f = *frame;
  // A range this size draws one point per frame, each at consecutive frames from 1000.
  T::RepaintDiagramms(f, 1000, 11000);  // exactly 10 000: all of them
  const std::vector<std::int64_t> all = drawnFrames();
  ASSERT_EQ(all.size(), 10000u);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 1000 + std::int64_t(i));

  // Longer ranges: at most 10 000 points per series from the first frame to the
  // last, each a sample of its own channel at its own time.
  for (const auto& [n1, n2] : {std::pair{1000, 11001}, std::pair{1000, 21000}, std::pair{0, 25000}}) {
    // The trace names the range, so a failure shows which of the three ranges broke.
    SCOPED_TRACE(testing::Message() << n1 << ".." << n2);
    T::RepaintDiagramms(f, n1, n2);
    // leftOf and rightOf give each channel's expected sample at a frame, so each series is checked
    // against its own channel.
    for (const auto& [series, valueOf] : {std::pair{f.Series1, &leftOf}, std::pair{f.Series2, &rightOf}}) {
      ASSERT_LE(series->Count(), 10000);
      ASSERT_GT(series->Count(), 2);
      // However the points are chosen, each must carry the true sample of the frame its time
      // names; no value may be made up.
      for (int i = 0; i < series->Count(); ++i) {
        const std::int64_t at = std::llround(series->XValues[i] * T::arSampRate(f)) - 1;
        ASSERT_EQ(series->YValues[i], valueOf(at)) << i;
      }
      // The first and last frames of the range are always drawn. n2 is exclusive, hence n2 − 1.
      EXPECT_EQ(std::llround(series->XValues[0] * T::arSampRate(f)) - 1, n1);
      EXPECT_EQ(std::llround(series->XValues[series->Count() - 1] * T::arSampRate(f)) - 1, n2 - 1);
    }
    EXPECT_DOUBLE_EQ(f.Chart1->BottomAxis->Maximum(), f.arTimeLine[n2 - 1]);
  }
}

TEST_F(Frame, ViewsClampTheRangeAndKeepTheirPictureForAnEmptyOne) {
  loadCounting(3000);
  TFrameTembrix& f = *frame;
  T::RepaintDiagramms(f, -50, 99999);  // treated as 0 … 3000
  EXPECT_EQ(drawnFrames().front(), 0);
  EXPECT_EQ(drawnFrames().back(), 2999);

  // The picture that the empty ranges below must leave untouched.
  T::RepaintDiagramms(f, 100, 200);
  const int waveCount = f.Series1->Count();
  const int spectrumCount = f.Series3->Count();
  const double firstX = f.Series1->XValues[0];
  // After clamping to 0 … 3000 each range is empty: equal ends, reversed ends, wholly past the
  // end, and wholly before the start.
  for (auto [n1, n2] : {std::pair{500, 500}, {2000, 1000}, {3000, 4000}, {-10, 0}}) {
    T::RepaintDiagramms(f, n1, n2);
    EXPECT_EQ(f.Series1->Count(), waveCount);
    EXPECT_EQ(f.Series3->Count(), spectrumCount);
    // The same first time shows the series kept its old points, not a redraw of the same size.
    EXPECT_EQ(f.Series1->XValues[0], firstX);
  }
}

TEST_F(Frame, EmptyDocumentDrawsNothing) {
  T::RepaintDiagramms(*frame, 0, 100);
  T::RepaintDiagramms(*frame, -5, 5);
  EXPECT_EQ(frame->Series1->Count(), 0);
  EXPECT_EQ(frame->Series3->Count(), 0);
}

// --- Spectrogram view ---

TEST_F(Frame, SpectrogramColumnsAndStepsFollowTheSpan) {
  // 150000 frames leave room for every span below to start at frame 20000.
  loadCounting(150000);
  TFrameTembrix& f = *frame;
  struct Case {
    std::int32_t span;
    std::size_t columns;
    std::int32_t step;
  };
  // Up to 300 frames give one column per frame. Longer spans give 300 columns at a step of span /
  // 300: 600 → 2, 19200 → 64. A span of 301 still gives 300 columns at step 1.
  for (const Case c : {Case{300, 300, 1}, Case{301, 300, 1}, Case{600, 300, 2}, Case{19200, 300, 64},
                       Case{100, 100, 1}}) {
    const std::int32_t n1 = 20000;
    T::RepaintDiagramms(f, n1, n1 + c.span);
    const std::vector<double> columns = distinctX(*f.Series3);
    ASSERT_EQ(columns.size(), c.columns) << c.span;
    EXPECT_DOUBLE_EQ(columns.front(), f.arTimeLine[n1]);
    EXPECT_DOUBLE_EQ(columns[1], f.arTimeLine[n1 + c.step]);
    EXPECT_DOUBLE_EQ(columns.back(), f.arTimeLine[n1 + (c.columns - 1) * c.step]);
    // Each column has 32 bins at this recording length.
    EXPECT_EQ(f.Series3->Count(), static_cast<int>(c.columns * 32));
    EXPECT_EQ(f.Series4->Count(), static_cast<int>(c.columns * 32));
    EXPECT_EQ(f.Series3->NumXValues, static_cast<int>(c.columns));
    EXPECT_EQ(f.Series3->NumZValues, 32);
    EXPECT_TRUE(f.Series3->IrregularGrid);
  }
  // Columns wider than a window begin at n1 and at the multiples of
  // ⌈(span − 1) / 298⌉ = 336 after it: 20 160, 20 496, … 119 952.
  T::RepaintDiagramms(f, 20000, 120000);
  const std::vector<double> columns = distinctX(*f.Series3);
  // The multiples of 336 run from 336·60 = 20160 to 336·357 = 119952, which is 298 columns. The
  // column at n1 makes 299.
  ASSERT_EQ(columns.size(), 299u);
  EXPECT_DOUBLE_EQ(columns[0], f.arTimeLine[20000]);
  EXPECT_DOUBLE_EQ(columns[1], f.arTimeLine[20160]);
  EXPECT_DOUBLE_EQ(columns.back(), f.arTimeLine[119952]);
  EXPECT_EQ(f.Series3->NumXValues, 299);
}

TEST_F(Frame, SpectrogramShowsBinsUpToJustBelowHalfTheRate) {
  // Left: a 1000 Hz cosine of amplitude 8000; right: silence.
  const std::string file = path("tone.wav").toStdString();
  writeWav(file, 8000, 16, 2, 8000, [](std::int64_t n, int c) {
    // A 1000 Hz cosine of amplitude 8000, rounded to integer samples.
    return c == 0 ? std::llround(8000 * std::cos(2 * M_PI * 1000 * n / 8000.0)) : 0;
  });
  load(QString::fromStdString(file));
  TFrameTembrix& f = *frame;
  std::set<double> bins(f.Series3->ZValues.Values().begin(), f.Series3->ZValues.Values().end());
  ASSERT_EQ(bins.size(), 32u);
  EXPECT_EQ(*bins.begin(), 0);
  // 32 bins over half of 8000 Hz are 125 Hz apart. The top bin is 31 × 125 = 3875, just under
  // 4000.
  EXPECT_EQ(*bins.rbegin(), 3875);
  // First column, points added by rising frequency: bin 8 is 1000 Hz, A²/(4·64).
  EXPECT_EQ(f.Series3->ZValues[8], 1000);
  // 8000² / 256 = 250000. The tolerance of 50 allows for the rounded samples.
  EXPECT_NEAR(f.Series3->YValues[8], 8000.0 * 8000 / 256, 50);  // samples are rounded to integers
  // Bin 3 is 375 Hz, where the pure tone has no energy.
  EXPECT_NEAR(f.Series3->YValues[3], 0, 1e-3);
  EXPECT_EQ(f.Series4->MaxYValue(), 0);
}

TEST_F(Frame, WindowDependsOnRecordingLengthAndEndsWithZerosPastTheLastFrame) {
  // 100 frames of a constant: W = 32, 16 bins, one column per frame.
  const std::string file = path("short.wav").toStdString();
  writeWav(file, 8000, 16, 2, 100, [](std::int64_t, int) { return 1000; });
  load(QString::fromStdString(file));
  TFrameTembrix& f = *frame;
  // Under 300 frames, one column per frame, with 16 bins from a window of 32.
  EXPECT_EQ(distinctX(*f.Series3).size(), 100u);
  EXPECT_EQ(f.Series3->Count(), 100 * 16);
  // Column 90 holds 10 real frames and 22 zeros: bin 0 = (10·1000)² / 32³.
  const int column90 = 90 * 16;
  EXPECT_DOUBLE_EQ(f.Series3->XValues[column90], f.arTimeLine[90]);
  // 10⁸ / 32768 ≈ 3051.76.
  EXPECT_NEAR(f.Series3->YValues[column90], 1e8 / 32768, 1e-6);
  // A full window of the constant: A² · 32² / 32³ = A² / 32.
  EXPECT_NEAR(f.Series3->YValues[0], 1e6 / 32, 1e-6);
}

TEST_F(Frame, TinyRecordingsDrawNoSpectrogramAndDoNotCrash) {
  for (int frames : {1, 2, 3}) {
    // A fresh frame for each length, so nothing is left over from the previous load.
    auto fresh = std::make_unique<TFrameTembrix>();
    const std::string file = path("tiny.wav").toStdString();
    std::filesystem::remove(file);
    writeCountingWav(file, 8000, frames);
    fresh->arReportPath = QString::fromStdString(file);
    fresh->InputWaveFile();
    EXPECT_EQ(fresh->arWAVENOP, frames);
    EXPECT_EQ(fresh->Series1->Count(), frames);
    // One to three frames draw the waveform but no spectrogram, and the bin count stays at zero.
    EXPECT_EQ(fresh->Series3->Count(), 0);
    EXPECT_EQ(fresh->Series4->Count(), 0);
    EXPECT_EQ(fresh->Series3->NumZValues, 0);
  }
}

// The files under a disk-backed recording's arrays cut to nothing, as a failed
// disk loses pages; then a zoom reads samples, or a cut moves them. The user
// is told once, in the failed cut's words; viewing stays, cut, Play and save go.
TEST_F(Frame, DamageSeenInAViewOrACutIsToldOnceAndLeavesOnlyViewing) {
  // XDG_CACHE_HOME points at this folder before DiskFolder() is asked. The guard unsets it on
  // every exit, including the skip and failed assertions.
  const QTemporaryDir cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));  // on a disk
  ::setenv("XDG_CACHE_HOME", cache.path().toUtf8().constData(), 1);
  const auto unset = qScopeGuard([] { ::unsetenv("XDG_CACHE_HOME"); });
  if (Tembrix::DiskFolder().empty()) GTEST_SKIP() << "the working folder is held in memory";
  // Runs twice: once the damage is met by a zoom, once by a cut.
  for (QPushButton* TFrameTembrix::*command : {&TFrameTembrix::ButtonMore, &TFrameTembrix::ButtonSelectCut}) {
    frame = std::make_unique<TFrameTembrix>();
    recorder.clear();
    // The probe reports only 1 MiB beyond what 80000 frames' arrays need. The next assertion
    // requires that this puts the document on disk.
    frame->SetMemoryProbe([] { return Tembrix::MemoryBesideArrays(80000) + (1 << 20); });
    loadCounting(80000);
    ASSERT_TRUE(T::Document(*frame).OnDisk());
    // Every open descriptor whose target lies in the disk folder is truncated to zero. Descriptors
    // elsewhere pass through the || untouched.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
      EXPECT_TRUE(!std::filesystem::read_symlink(fd).string().starts_with(Tembrix::DiskFolder() + "/") ||
                  ::ftruncate(std::stoi(fd.path().filename()), 0) == 0);
    frame->SpeedButtonSelect->click();
    // Lo = 1 s and Hi = 2 s lie inside the recording, so both commands have samples to read or
    // move.
    T::TimeSelect(*frame).Lo = 1, T::TimeSelect(*frame).Hi = 2;
    (frame.get()->*command)->click();
    EXPECT_TRUE(waitFor([&] { return !recorder.messages().empty(); }, std::chrono::seconds(1)));
    // Waiting three poll periods gives a repeated report time to arrive, so the count of one means
    // something.
    QTest::qWait(3 * TFrameTembrix::DamagePollMs);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0].text.toStdString(), T::Document(*frame).DamageReport());
    EXPECT_FALSE(frame->isModified());  // a damaged recording has nothing to save
    EXPECT_FALSE(frame->ActionUndoCut->isEnabled());  // nor anything to undo
    // Turning the mode off and on again re-enables the commands, and that must still honour the
    // damage.
    for (int i = 0; i < 2; ++i) frame->SpeedButtonSelect->click();  // selection mode off and on
    for (QPushButton* b : {frame->ButtonSelectCut, frame->Button1, frame->ButtonFileSave}) EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(frame->ButtonMore->isEnabled() && frame->SpeedButtonSelect->isEnabled());
    // Only the zoom leaves a zoomed view, so only it leaves the scroll bar on.
    EXPECT_EQ(frame->ScrollBar1->isEnabled(), command == &TFrameTembrix::ButtonMore);  // zoomed
  }
}

// --- Hover highlight ---

namespace {
// Uses the fixture's default constructor, unlike Frame.
class ShownFrame : public FrameFixture {};
}  // namespace

TEST_F(ShownFrame, WaveformLinesAreHighlightedUnderThePointerAndSpectrogramsNever) {
  writeCountingWav(path("counting.wav").toStdString(), 8000, 4000);
  load(path("counting.wav"));
  // Repaints before values are mapped to pixels, so the axes give on-screen positions.
  frame->repaint();
  // Maps the i-th point of a series to its chart's pixel coordinates.
  auto pointOf = [](TChart* chart, TChartSeries* series, std::size_t i) {
    return QPoint(chart->BottomAxis->CalcPosValue(series->XValues.Values()[i]),
                  chart->LeftAxis->CalcPosValue(series->YValues.Values()[i]));
  };
  for (auto [chart, series] : {std::pair{frame->Chart1, frame->Series1}, std::pair{frame->Chart2, frame->Series2}}) {
    const std::size_t middle = series->XValues.Values().size() / 2;
    QTest::mouseMove(chart, pointOf(chart, series, middle));
    EXPECT_EQ(chart->HoveredSeries(), series) << chart->objectName().toStdString();
    // Moving over Chart3 takes the pointer out of the waveform chart.
    QTest::mouseMove(frame->Chart3, frame->Chart3->rect().center());
    EXPECT_EQ(chart->HoveredSeries(), nullptr) << "the highlight goes when the pointer leaves";
  }
  for (TChart* chart : {frame->Chart3, frame->Chart4}) {
    // Two points per chart, so the check does not hinge on a single pixel.
    for (QPoint p : {chart->rect().center(), chart->rect().center() + QPoint(0, 10)}) {
      QTest::mouseMove(chart, p);
      EXPECT_EQ(chart->HoveredSeries(), nullptr);
    }
  }
}
