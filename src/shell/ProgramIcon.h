// The program's icon on its windows: the one the installed icon theme holds under
// the program's name, so that the windows show what the desktop shows for the
// program, or else the copy built into the executable.
#pragma once

#include <QIcon>
#include <QString>

inline QIcon ProgramIcon() {
  return QIcon::fromTheme(QStringLiteral("tembrix"), QIcon(QStringLiteral(":/icons/tembrix.png")));
}
