// The view and edit commands of the control panel: zoom, reset, scroll, cut,
// the waveform scale, saving, and the wheel over the waveform charts.
#include "editor/Tembrix.h"

#include "platform/Progress.h"
#include "platform/WaitCursor.h"
#include "playback/SoundPlayThread.h"
#include "wav/WaveFile.h"

#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <climits>

namespace {

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

void TFrameTembrix::ButtonMoreClick(QObject* /*Sender*/) {
  const std::int32_t n1 = timeToFrame(TimeSelect.Lo);
  const std::int32_t n2 = timeToFrame(TimeSelect.Hi);
  dn = saturate(static_cast<std::int64_t>(n2) - n1 + 1);
  RepaintDiagramms(n1, n2);
  if (dn < arWAVENOP) {
    ScrollBar1->setEnabled(true);
    setScrollPositions();
    // setValue raises no scroll action, so the view is not drawn again. In
    // extended precision, like the time conversion, so that a position
    // halfway between two steps goes to the even one.
    const long double last = ScrollBar1->maximum();
    const long double position = static_cast<long double>(n1) / (arWAVENOP - dn) * last;
    ScrollBar1->setValue(static_cast<int>(Round(std::clamp(position, 0.0L, last))));
    ButtonLess->setEnabled(true);
  }
  SpeedButtonSelectClick(SpeedButtonSelect);  // the button's click operation: no toggle
}

// Positions 0 … 100, a step and a page of one, as long as a step of 1 % of
// the scroll range moves the view by at most a tenth of its width. A narrower
// view gets as many positions as a step of at most a tenth of the view (or of
// one frame) takes, and a page of about one view, so that every frame can be
// brought into view.
void TFrameTembrix::setScrollPositions() {
  const long double range = static_cast<long double>(arWAVENOP) - dn;  // > 0: the view is zoomed
  const long double tenth = std::max(static_cast<long double>(dn) / 10, 1.0L);
  const auto positions = static_cast<int>(std::max(100.0L, std::min(std::ceil(range / tenth), range)));
  ScrollBar1->setRange(0, positions);
  ScrollBar1->setPageStep(positions == 100 ? 1 : static_cast<int>(std::max<std::int64_t>(1, Round(positions * dn / range))));
}

void TFrameTembrix::ButtonLessClick(QObject* /*Sender*/) {
  dn = arWAVENOP;
  ScrollBar1->setEnabled(false);
  ButtonLess->setEnabled(false);
  RepaintDiagramms(0, arWAVENOP - 1);
  SpeedButtonSelectClick(nullptr);
}

void TFrameTembrix::ScrollBar1Scroll(QObject* /*Sender*/, int /*ScrollCode*/, int& ScrollPos) {
  // Extended precision, as for the zoom's position above.
  const std::int64_t n1 =
      Round(static_cast<long double>(ScrollPos) / ScrollBar1->maximum() * (static_cast<long double>(arWAVENOP) - dn));
  const std::int64_t n2 = n1 + dn - 1;
  RepaintDiagramms(saturate(n1), saturate(n2));
  SpeedButtonSelectClick(SpeedButtonSelect);
}

void TFrameTembrix::ButtonSelectCutClick(QObject* /*Sender*/) {
  const TWaitCursor busy;  // a long recording takes a while to move
  // Only frames that exist are removed. A selection taken from a view that no
  // longer matches the document (a scroll after a cut clamps its range) could
  // otherwise reach past the end and drive arWAVENOP below the selection or
  // below zero.
  const std::int32_t n1 = std::clamp(timeToFrame(TimeSelect.Lo), 0, arWAVENOP);
  const std::int32_t n2 = std::clamp(timeToFrame(TimeSelect.Hi), n1, arWAVENOP);
  const std::int32_t removed = n2 - n1;
  // Waits while a Play still converts its span from the channels.
  Progress::Run(this, QStringLiteral("Вырезание участка…"), Progress::TCancel::No,
                [&](const TProgress& report) { RemoveFrames(n1, n2, report); });
  if (removed > 0) {
    modified_ = true;
    if (SoundPlayThread) SoundPlayThread->HideLine();  // its times no longer match the charts
  }

  // The series still hold the points of the view drawn before the cut: the
  // same view less what was cut. When that is nothing (the whole view was
  // cut), the old picture must not stay: the charts show the whole remaining
  // recording, or nothing once no frame is left.
  std::int32_t a = timeToFrame(Series1->XValues.MinValue());
  std::int32_t b = saturate(static_cast<std::int64_t>(timeToFrame(Series1->XValues.MaxValue())) - removed);
  if (arWAVENOP == 0)
    clearCharts();
  else if (!ClampRange(a, b))
    RepaintDiagramms(0, arWAVENOP);
  else
    RepaintDiagramms(a, b);
  SpeedButtonSelectClick(nullptr);
}

void TFrameTembrix::ComboBoxYChartChange(QObject* /*Sender*/) {
  const int index = ComboBoxYChartItemIndex();
  TChartAxis& left1 = *Chart1->LeftAxis;
  TChartAxis& left2 = *Chart2->LeftAxis;
  if (index == 0) {  // "Фикс"
    left1.SetAutomatic(false);
    left2.SetAutomatic(false);
    left1.SetAutomaticMaximum(false);
    left2.SetAutomaticMaximum(false);
    left1.SetAutomaticMinimum(false);
    left2.SetAutomaticMinimum(false);
    // The range of the values held: samples of one byte as they are, wider ones
    // reduced to 16 bits. Nothing loaded, nothing to fix the axes to.
    if (sampleBytes > 0) {
      const double maximum = sampleBytes == 1 ? 255 : 32767;
      const double minimum = sampleBytes == 1 ? 0 : -32768;
      left1.SetMaximum(maximum);
      left2.SetMaximum(maximum);
      left1.SetMinimum(minimum);
      left2.SetMinimum(minimum);
    }
  }
  if (index == 1) {  // "Авто"
    left1.SetAutomatic(true);
    left2.SetAutomatic(true);
  }
}

void TFrameTembrix::ButtonFileSaveClick(QObject* /*Sender*/) {
  if (!CanSave()) {
    Dialogs::ShowMessage(this, QStringLiteral("Формат файла не соответствует Зарнит!!! Сохранение отключено!"),
                         QStringLiteral("Несоответствие формата"), Dialogs::Icon::None);
    return;
  }
  if (!SaveDialog1.Execute(this)) return;
  // Only a file counts (a symbolic link is followed to its target). A
  // directory under the name goes on to the writer, which says why it cannot
  // create the file.
  const QFileInfo target(SaveDialog1.FileName);
  if (target.exists() && !target.isDir())
    throw EFileExists("Файл уже существует. Невозможно перезаписать!");
  const TWaitCursor busy;
  const std::string name = SaveDialog1.FileName.toStdString();
  // Not cancellable: the file appears whole or not at all.
  Progress::Run(this, QStringLiteral("Сохранение записи…"), Progress::TCancel::No, [&](const TProgress& report) {
    WaveFile::SaveDataToWavFile(name, false, arTimeLine, arLeftCH, arRightCH, arWAVENOP, report);
  });
  modified_ = false;  // the file holds the document as it is now
}

void TFrameTembrix::Chart1MouseWheel(TChart*, Qt::KeyboardModifiers, int, QPoint, bool&) {}

void TFrameTembrix::Chart2MouseWheel(TChart*, Qt::KeyboardModifiers, int, QPoint, bool&) {}
