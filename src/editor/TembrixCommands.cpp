// The view and edit commands of the control panel: zoom, reset, scroll, cut,
// the waveform scale, saving, and the wheel over the waveform charts.
#include "editor/Tembrix.h"

#include "editor/TembrixScroll.h"
#include "platform/Progress.h"
#include "platform/WaitCursor.h"
#include "playback/SoundPlayThread.h"

#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <climits>
#include <exception>

using namespace Tembrix;

namespace {

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

void TFrameTembrix::ButtonMoreClick(QObject* /*Sender*/) { zoomTo(timeToFrame(TimeSelect.Lo), timeToFrame(TimeSelect.Hi)); }

void TFrameTembrix::zoomTo(std::int32_t n1, std::int32_t n2) {
  dn = saturate(static_cast<std::int64_t>(n2) - n1 + 1);
  RepaintDiagramms(n1, n2);
  if (dn < arWAVENOP) {
    ScrollBar1->setEnabled(true);
    const TScrollRange range = ScrollRange(arWAVENOP, dn);
    ScrollBar1->setRange(0, range.Maximum);
    ScrollBar1->setPageStep(range.PageStep);
    // setValue raises no scroll action, so the view is not drawn again.
    ScrollBar1->setValue(ScrollPositionOf(n1, range.Maximum, arWAVENOP, dn));
    ButtonLess->setEnabled(true);
  }
  SpeedButtonSelectClick(SpeedButtonSelect);  // the button's click operation: no toggle
}

void TFrameTembrix::ButtonLessClick(QObject* /*Sender*/) {
  dn = arWAVENOP;
  ScrollBar1->setEnabled(false);
  ButtonLess->setEnabled(false);
  RepaintDiagramms(0, arWAVENOP - 1);
  SpeedButtonSelectClick(nullptr);
}

void TFrameTembrix::ScrollBar1Scroll(QObject* /*Sender*/, int /*ScrollCode*/, int& ScrollPos) {
  // The view runs on for dn frames (one more than the zoom drew), so that the
  // last position reaches the recording's last frame.
  const std::int64_t n1 = ScrollFirstFrame(ScrollPos, ScrollBar1->maximum(), arWAVENOP, dn);
  const std::int64_t n2 = n1 + dn;
  RepaintDiagramms(saturate(n1), saturate(n2));
  SpeedButtonSelectClick(SpeedButtonSelect);
}

void TFrameTembrix::ButtonSelectCutClick(QObject* /*Sender*/) {
  const TWaitCursor busy;  // a long recording takes a while to move
  const TViewMemo view = viewMemo();  // shown again when the cut is undone
  // Only frames that exist are removed. A selection taken from a view that no
  // longer matches the document (a scroll after a cut clamps its range) could
  // otherwise reach past the end and drive arWAVENOP below the selection or
  // below zero.
  const std::int32_t n1 = std::clamp<std::int32_t>(timeToFrame(TimeSelect.Lo), 0, arWAVENOP);
  const std::int32_t n2 = std::clamp<std::int32_t>(timeToFrame(TimeSelect.Hi), n1, arWAVENOP);
  const std::int32_t before = arWAVENOP;
  // Waits while a Play still converts its span from the channels. A cut whose
  // cache disk failed has moved samples, in part or all: the charts show what
  // the recording holds now, and then the message comes.
  std::exception_ptr diskFailure;
  try {
    Progress::Run(this, QStringLiteral("Вырезание участка…"), Progress::TCancel::No,
                  [&](const TProgress& report) { RemoveFrames(n1, n2, report); });
  } catch (const ECacheDiskFailure&) {
    diskFailure = std::current_exception();
    DamageTold();  // by the message below
  }
  const std::int32_t removed = before - arWAVENOP;
  if ((removed > 0 || diskFailure) && SoundPlayThread) SoundPlayThread->HideLine();  // its times no longer match the charts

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
  if (removed > 0 && !diskFailure && CanUndo()) NoteCutViews(view, viewMemo());
  updateHistoryControls();
  if (diskFailure) std::rethrow_exception(diskFailure);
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
    if (SampleBytes() > 0) {
      const double maximum = SampleBytes() == 1 ? 255 : 32767;
      const double minimum = SampleBytes() == 1 ? 0 : -32768;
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
  // Not cancellable: the file appears whole or not at all.
  if (saveFrames(0, arWAVENOP, QStringLiteral("Сохранение записи…"), Progress::TCancel::No))
    savedState_ = EditState();  // the file holds the document as it is now
}

bool TFrameTembrix::saveFrames(std::int32_t n1, std::int32_t n2, const QString& line, Progress::TCancel cancel) {
  if (!CanSave()) {
    Dialogs::ShowMessage(this, QStringLiteral("Формат файла не соответствует Зарнит!!! Сохранение отключено!"),
                         QStringLiteral("Несоответствие формата"), Dialogs::Icon::None);
    return false;
  }
  // A recording whose cache disk failed is refused before the dialog: no name
  // the user chooses could take it. The refusal tells of the damage.
  if (isDamaged()) DamageTold();
  RefuseSaveIfDamaged();
  if (!SaveDialog1.Execute(this)) return false;
  // Only a file counts (a symbolic link is followed to its target). A
  // directory under the name goes on to the writer, which says why it cannot
  // create the file.
  const QFileInfo target(SaveDialog1.FileName);
  if (target.exists() && !target.isDir())
    throw EFileExists("Файл уже существует. Невозможно перезаписать!");
  const TWaitCursor busy;
  const std::string name = SaveDialog1.FileName.toStdString();
  try {
    Progress::Run(this, line, cancel, [&](const TProgress& report) { SaveTo(name, report, n1, n2); });
  } catch (const Progress::ECancelled&) {
    return false;  // the writer left nothing behind
  } catch (const ECacheDiskFailure&) {
    DamageTold();  // by the refusal
    throw;
  }
  return true;
}

void TFrameTembrix::WatchDamage() {
  // Work under way (a cut, a save) tells of the damage it meets itself.
  if (Progress::Running() || !isDamaged()) return;
  const std::string report = DamageReport();
  DamageTold();
  throw ECacheDiskFailure(report);  // shown as the failed cut shows it
}

void TFrameTembrix::DamageTold() {
  DamageWatch->stop();
  if (SoundPlayThread) {  // it would go on playing zeros
    SoundPlayThread->HideLine();
    SoundPlayThread->Abandon();  // and leaves Play as the frame sets it
  }
  disableDamagedCommands();
}

void TFrameTembrix::disableDamagedCommands() {
  if (!isDamaged()) return;
  for (QPushButton* b : {ButtonSelectCut, Button1, ButtonFileSave}) b->setEnabled(false);
}

void TFrameTembrix::Chart1MouseWheel(TChart*, Qt::KeyboardModifiers, int, QPoint, bool&) {}

void TFrameTembrix::Chart2MouseWheel(TChart*, Qt::KeyboardModifiers, int, QPoint, bool&) {}
