// Input the window system keeps while the program is busy, to be read when the
// events are next processed.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

// A left click on `button`, `afterMs` after the last click QTest made.
inline void queueClick(QWidget* button, int afterMs) {
  const QPointF at = button->rect().center();
  for (const bool press : {true, false}) {
    auto* e = new QMouseEvent(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, at, button->mapToGlobal(at),
                              Qt::LeftButton, press ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    e->setTimestamp(QTest::lastMouseTimestamp + afterMs);
    QCoreApplication::postEvent(button, e);
  }
}

inline void queueKey(QWidget* receiver, Qt::Key key, const QString& text = {}) {
  QCoreApplication::postEvent(receiver, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
  QCoreApplication::postEvent(receiver, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}
