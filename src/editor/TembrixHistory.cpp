// Taking cuts back and doing them again, and saving the selection alone.
#include "editor/Tembrix.h"

#include "platform/Progress.h"
#include "platform/WaitCursor.h"
#include "playback/SoundPlayThread.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <exception>
#include <new>

TTembrixDocument::TViewMemo TFrameTembrix::viewMemo() const {
  return {shownN1_,
          shownN2_,
          dn,
          ButtonLess->isEnabled(),
          ScrollBar1->maximum(),
          ScrollBar1->pageStep(),
          ScrollBar1->value(),
          SpeedButtonSelect->isChecked(),
          TimeSelect.Lo,
          TimeSelect.Hi};
}

void TFrameTembrix::showView(const TViewMemo& view) {
  dn = view.Dn;
  ScrollBar1->setRange(0, view.ScrollMaximum);
  ScrollBar1->setPageStep(view.ScrollPageStep);
  ScrollBar1->setValue(view.ScrollPosition);
  ScrollBar1->setEnabled(view.Zoomed);
  ButtonLess->setEnabled(view.Zoomed);
  std::int32_t n1 = view.N1, n2 = view.N2;
  if (arWAVENOP == 0)
    clearCharts();
  else if (ClampRange(n1, n2))
    RepaintDiagramms(view.N1, view.N2);
  else
    RepaintDiagramms(0, arWAVENOP);
  SpeedButtonSelect->setChecked(view.Selecting);
  SpeedButtonSelectClick(nullptr);
  if (view.Selecting) {
    TimeSelect.Lo = view.Lo;
    TimeSelect.Hi = view.Hi;
    TimeSelectRedraw();
  }
}

void TFrameTembrix::updateHistoryControls() {
  ActionUndoCut->setEnabled(CanUndo());
  ActionRedoCut->setEnabled(CanRedo());
  LabelUndoNotice->setText(QString::fromStdString(UndoNotice()));
}

// Runs an undo or a redo as the cut runs: under the progress window, after a
// playback has stopped reading the samples, refused on a damaged recording.
template <class Work>
void TFrameTembrix::runHistoryStep(const QString& line, Work work) {
  if (isDamaged()) {
    DamageTold();
    throw ECacheDiskFailure(DamageReport());
  }
  const TWaitCursor busy;
  const std::int32_t before = arWAVENOP;
  TViewMemo view;
  std::exception_ptr failure;
  try {
    Progress::Run(this, line, Progress::TCancel::No, [&](const TProgress& report) { view = work(report); });
  } catch (const ECacheDiskFailure&) {
    failure = std::current_exception();
  } catch (const std::bad_alloc&) {
    failure = std::make_exception_ptr(
        std::runtime_error("Не хватает памяти, чтобы выполнить это действие. Запись не изменена."));
  }
  if (arWAVENOP != before && SoundPlayThread) SoundPlayThread->HideLine();  // its times no longer match the charts
  if (isDamaged()) DamageTold();  // by the message below
  if (!failure) showView(view);
  updateHistoryControls();
  UpdateClock();
  if (failure) std::rethrow_exception(failure);
}

void TFrameTembrix::UndoCutClick(QObject* /*Sender*/) {
  if (CanUndo()) runHistoryStep(QStringLiteral("Отмена вырезания…"), [this](const TProgress& p) { return UndoCut(p); });
}

void TFrameTembrix::RedoCutClick(QObject* /*Sender*/) {
  if (CanRedo()) runHistoryStep(QStringLiteral("Повтор вырезания…"), [this](const TProgress& p) { return RedoCut(p); });
}

void TFrameTembrix::SaveSelectionClick(QObject* /*Sender*/) {
  if (!SpeedButtonSelect->isChecked()) return;
  const auto [n1, n2] = selectedFrames();
  if (n1 == n2) {
    Dialogs::ShowMessage(this, QStringLiteral("В выделении нет ни одного отсчёта: сохранять нечего."),
                         QStringLiteral("Сохранение выделенного"), Dialogs::Icon::None);
    return;
  }
  // The recording's name with the time of day the selection begins at, where
  // the recording knows it, else its offset in seconds.
  const QFileInfo recording(arReportPath);
  const QString when = RecDTIsStart() ? clockOfLoaded(LoadedFrameOf(n1)).toString(QStringLiteral("HH-mm-ss"))
                                      : QString::number(static_cast<double>(n1) / arSampRate, 'f', 3) + u's';
  SaveDialog1.FileName = recording.dir().filePath(recording.completeBaseName() + u'_' + when + QStringLiteral(".wav"));
  saveFrames(n1, n2, QStringLiteral("Сохранение выделенного…"), Progress::TCancel::Allowed);
}
