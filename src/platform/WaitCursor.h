// Shows the wait cursor over the whole application for as long as it lives:
// a command whose work takes a noticeable time holds one while it works.
// The cursor comes back on every path out, errors included. Dialogs shown
// meanwhile have the arrow (Dialogs.h).
//
// Drawing what the command changed is part of its work: widgets only mark what
// they must repaint, and before the arrow comes back each window paints all of
// it at once, in one pass.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

class TWaitCursor {
 public:
  TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QGuiApplication::restoreOverrideCursor();
  }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};
