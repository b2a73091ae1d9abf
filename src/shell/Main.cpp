#include "shell/Main.h"

#include "editor/Tembrix.h"
#include "platform/Application.h"
#include "platform/Progress.h"
#include "platform/WaitCursor.h"
#include "shell/FormFont.h"
#include "shell/FormTembrix.h"
#include "shell/FrameLayout.h"
#include "shell/ProgramIcon.h"
#include "shell/WelcomePage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <stdexcept>

QPointer<TForm1> Form1;

TForm1::TForm1() {
  setAttribute(Qt::WA_DeleteOnClose);  // FormClose: closing frees the window
  setWindowTitle(QStringLiteral("Тембрикс"));
  setWindowIcon(ProgramIcon());
  setFont(FormFont());

  MdiArea = new QMdiArea;
  setCentralWidget(MdiArea);

  MainMenu1 = menuBar();
  N1 = MainMenu1->addAction(QStringLiteral("Открыть файл"));
  // An exception must not unwind through the toolkit's own code, so the menu's
  // connection hands it to the default error handler right here.
  connect(N1, &QAction::triggered, this, [this] { TApplication::Guard([this] { N1Click(); }); });

  // Ctrl+W and Ctrl+F4 close the active window inside the main window the way
  // its close button does: an audio window with unsaved cuts asks first, the
  // welcome window goes. Never the main window itself. The windows' own menus
  // bind such keys too, but only while the focus is inside them and not Ctrl+F4
  // on every desktop; theirs are dropped, so that no key is claimed twice
  // (a key claimed twice acts on neither).
  auto* closeChild = new QAction(this);
  closeChild->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)});
  addAction(closeChild);
  connect(closeChild, &QAction::triggered, this,
          [this] { TApplication::Guard([this] { MdiArea->closeActiveSubWindow(); }); });
  connect(MdiArea, &QMdiArea::subWindowActivated, this, [](QMdiSubWindow* child) {
    if (QMenu* menu = child ? child->systemMenu() : nullptr)
      for (QAction* a : menu->actions()) a->setShortcuts({});
  });

  // The window fills the desktop's work area.
  resize(783, 486);
  if (QScreen* screen = QApplication::primaryScreen()) setGeometry(screen->availableGeometry());
}

void TForm1::N1Click() {
  const TWaitCursor busy;  // reading and drawing a long recording take a while; dialogs keep the arrow
  if (!OpenDialog1.Execute(this)) return;
  // Only a regular file counts (links are followed): a pipe or a device would never
  // read as a recording, and a pipe would block the reader.
  const QFileInfo chosen(OpenDialog1.FileName);
  if (!chosen.isFile())
    throw std::runtime_error(chosen.exists() && !chosen.isDir() ? "Это не обычный файл." : "Файл не существует!");

  Form3 = new TForm3(MdiArea);
  TFrameTembrix& frame = *Form3->FrameTembrix1;
  frame.arReportPath = OpenDialog1.FileName;
  frame.arReverse = false;
  if (MemoryProbe) frame.SetMemoryProbe(MemoryProbe);
  // A reader error leaves here: the window stays open and empty. A cancelled
  // load closes the window: the user chose not to wait, and nothing is there.
  try {
    frame.InputWaveFile();
  } catch (const Progress::ECancelled&) {
    Form3->close();
    return;
  }
  LayOutFrame(frame);
  Form3->show();
  MdiArea->setActiveSubWindow(Form3);
  if (frame.arWAVENOP <= 0) {
    const QString why = QString::fromStdString(frame.NothingLoadedReason());
    Dialogs::ShowMessage(this, "Запись не загружена.\n" + why, QStringLiteral("Тембрикс"), Dialogs::Icon::Information);
  } else if (!frame.LoadNotice().empty()) {
    Dialogs::ShowMessage(this, QString::fromStdString(frame.LoadNotice()), QStringLiteral("Тембрикс"),
                         Dialogs::Icon::Warning);
  }
}

void TForm1::CloseWithoutAsking() {
  askAboutEdits_ = false;
  close();
  askAboutEdits_ = true;  // a close refused for another reason asks again next time
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The audio windows go with the main window without a close of their own,
  // so each is asked here, in the order they were opened.
  if (askAboutEdits_)
    for (QMdiSubWindow* child : MdiArea->subWindowList()) {
      auto* audio = qobject_cast<TForm3*>(child);
      if (!audio || (!audio->FrameTembrix1->isModified() && !audio->FrameTembrix1->isDamaged())) continue;
      MdiArea->setActiveSubWindow(audio);  // the user sees the recording asked about
      if (!audio->MayClose()) {
        event->ignore();
        return;
      }
    }
  QMainWindow::closeEvent(event);
}

void CreateForms() {
  Form1 = new TForm1;
  // Closing the main window ends the application.
  QObject::connect(Form1, &QObject::destroyed, qApp, &QCoreApplication::quit);
  Form2 = new TForm2(Form1->MdiArea);
  Form1->show();
  Form2->show();
}
