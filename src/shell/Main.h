// The main window: an MDI parent with the single menu command "Открыть файл",
// which opens a recording in a new audio window.
#pragma once

#include "editor/TembrixDocument.h"
#include "platform/Dialogs.h"

#include <QMainWindow>
#include <QPointer>

class QAction;
class QMdiArea;
class QMenuBar;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  TForm1();

  QMenuBar* MainMenu1;
  QAction* N1;  // "Открыть файл"
  Dialogs::TFileDialog OpenDialog1{Dialogs::FileDialogKind::Open};
  // The client area that holds the MDI children.
  QMdiArea* MdiArea;
  // What the document of each new audio window asks before it takes much
  // memory; the system's figure when empty.
  Tembrix::TMemoryProbe MemoryProbe;

  // The open flow. Errors leave it as exceptions for the default error handler.
  void N1Click();

  // Closes the main window, and with it the program, without asking about
  // unsaved edits: for a termination request, when nobody is there to answer.
  void CloseWithoutAsking();

 protected:
  // Asks, window by window, about each audio window with unsaved edits or a
  // damaged recording, and stays open at the first that may not close.
  void closeEvent(QCloseEvent* event) override;

 private:
  bool askAboutEdits_ = true;
};

extern QPointer<TForm1> Form1;

// What the web engine needs before the application object exists: when running
// as root, its sandbox switched off (the engine refuses to start as root
// otherwise). Its shared OpenGL context is made only when it loads.
void PrepareWebEngine();

// Start-up after the application object exists: creates and shows Form1 (the
// main window, whose end ends the event loop). Once its first frame is drawn,
// the welcome window opens maximized inside it (OpenWelcomePage).
void CreateForms();

// Makes the process's shared OpenGL context the browser engine needs, loads the
// welcome window's library from the executable's folder and opens the window
// in `mdiArea`. A library that cannot be loaded is reported on standard error
// and leaves the main window as it is.
void OpenWelcomePage(QMdiArea* mdiArea);
