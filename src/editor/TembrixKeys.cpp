// Keys and the wheel: Space plays or stops, Home, End, PgUp and PgDn move a
// zoomed view, the wheel over a chart scrolls it, and with Ctrl zooms about
// the pointer. Each acts through the commands of the panel.
#include "editor/Tembrix.h"

#include "platform/Application.h"
#include "platform/Progress.h"
#include "playback/SoundPlayThread.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int wheelStep = 120;  // one notch of a mouse wheel, in eighths of a degree

}  // namespace

void TFrameTembrix::keyPressEvent(QKeyEvent* event) {
  // Keys reach the frame when it holds the focus itself, or when the command
  // that does takes no such key; Space only in the first case, since a
  // command reached with Tab takes Space as its own.
  const int key = event->key();
  const bool scrolls = key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
  const bool space = key == Qt::Key_Space && hasFocus() && event->modifiers() == Qt::NoModifier;
  if ((!scrolls && !space) || Progress::Running()) {
    QFrame::keyPressEvent(event);
    return;
  }
  TApplication::Guard([&] {
    if (space && SoundPlayThread)
      ButtonStopClick(ButtonStop);
    else if (space && Button1->isEnabled())
      Button1Click(Button1);
    else if (scrolls && ScrollBar1->isEnabled()) {
      // One view is dn frames: that many positions of the frames the view can start at.
      const int view = std::max<int>(1, static_cast<int>(std::lround(double(dn) * ScrollBar1->maximum() /
                                                                     std::max(1, arWAVENOP - dn))));
      const int at = ScrollBar1->value();
      scrollToPosition(key == Qt::Key_Home ? 0 : key == Qt::Key_End ? ScrollBar1->maximum()
                                           : key == Qt::Key_PageUp ? at - view : at + view);
    }
  });
}

void TFrameTembrix::scrollToPosition(int position) {
  // As if the user had dragged the thumb there: one scroll action.
  ScrollBar1->setSliderPosition(std::clamp(position, 0, ScrollBar1->maximum()));
  ScrollBar1->triggerAction(QAbstractSlider::SliderMove);
}

bool TFrameTembrix::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && watched->isWidgetType())
    TApplication::Guard([&] { wheelOverChart(static_cast<QWidget*>(watched), static_cast<QWheelEvent*>(event)); });
  else if (watched == StaticTextPlayPosition &&
           (event->type() == QEvent::Move || event->type() == QEvent::Show || event->type() == QEvent::Hide))
    UpdateClock();  // the play line moved
  return false;  // the chart still reports the wheel to its own handler
}

void TFrameTembrix::wheelOverChart(QWidget* chart, QWheelEvent* event) {
  if (Progress::Running() || arWAVENOP <= 1) return;
  wheelRest_ += event->angleDelta().y();
  const int steps = wheelRest_ / wheelStep;
  wheelRest_ %= wheelStep;
  if (steps == 0) return;
  if (event->modifiers() & Qt::ControlModifier) {
    // The frame under the pointer: the charts share their horizontal scale.
    const int x = chart->mapTo(PanelDiagramms, event->position().toPoint()).x() - Chart1->x();
    zoomAbout(timeToFrame(Series1->XScreenToValue(x)), steps);
  } else if (ScrollBar1->isEnabled()) {
    // Turning the wheel away from the user goes back in time.
    scrollToPosition(ScrollBar1->value() - steps * ScrollBar1->singleStep());
  }
}

void TFrameTembrix::zoomAbout(std::int64_t frame, int halvings) {
  // Never narrower than the narrowest selection "Увеличить" takes.
  const std::int64_t narrowest = std::max(2, spanToFrames(0, Tembrix::MinSelectionGap) + 1);
  const std::int64_t width = std::clamp<std::int64_t>(
      std::llround(std::ldexp(static_cast<double>(dn), -halvings)), narrowest, arWAVENOP);
  if (width >= arWAVENOP) {
    if (dn < arWAVENOP) ButtonLessClick(nullptr);
    return;
  }
  if (width == dn) return;
  // The frame under the pointer stays under it.
  const double share = std::clamp(double(frame - shownN1_) / std::max(1, dn), 0.0, 1.0);
  const std::int64_t n1 = std::clamp<std::int64_t>(std::llround(frame - share * width), 0, arWAVENOP - width);
  zoomTo(static_cast<std::int32_t>(n1), static_cast<std::int32_t>(n1 + width - 1));
}
