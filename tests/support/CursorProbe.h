// Watches what pointer the user sees while a command works: counts the charts'
// paints under the wait cursor (a command's redrawn charts are painted before
// its wait cursor goes).
#pragma once

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

class WaitCursorAtPaint : public QObject {
 public:
  WaitCursorAtPaint() { QCoreApplication::instance()->installEventFilter(this); }
  ~WaitCursorAtPaint() override { QCoreApplication::instance()->removeEventFilter(this); }

  int paintsWithWait = 0;

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    const QCursor* c = QGuiApplication::overrideCursor();
    if (event->type() == QEvent::Paint && receiver->inherits("TChart") && c && c->shape() == Qt::WaitCursor)
      ++paintsWithWait;
    return false;
  }
};
