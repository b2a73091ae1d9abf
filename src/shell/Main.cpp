#include "shell/Main.h"

#include "editor/Tembrix.h"
#include "platform/Application.h"
#include "platform/Progress.h"
#include "platform/WaitCursor.h"
#include "shell/FormFont.h"
#include "shell/FormTembrix.h"
#include "shell/FrameLayout.h"
#include "shell/ProgramIcon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLibrary>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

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

void PrepareWebEngine() {
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

// Declared by the toolkit in a private header only, but part of its stable
// interface: sets the context that every OpenGL context of the process shares
// its resources with.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// Waits for the main window's first paint and opens the welcome window right
// after it, once that frame is on the screen: the browser engine's start takes
// longer than all the rest of the start-up, and the user sees the main window
// meanwhile.
class TFirstFrameWatch : public QObject {
 public:
  explicit TFirstFrameWatch(TForm1* form) : QObject(form), form_(form) { form->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    form_->removeEventFilter(this);
    // Queued: the paint still has the rest of the window to draw and show.
    QTimer::singleShot(0, form_, [form = form_] { OpenWelcomePage(form->MdiArea); });
    deleteLater();
    return false;
  }

 private:
  TForm1* form_;
};

// The browser engine shares its textures with the window through the process's
// global share context and ends the process when there is none. The toolkit
// makes one while it starts when asked to (Qt::AA_ShareOpenGLContexts), and so
// would load the OpenGL driver before the main window is up; it is made here
// instead, before the engine loads and before any other OpenGL context exists.
void makeShareContext() {
  if (QOpenGLContext::globalShareContext()) return;  // the toolkit's, or made here before
  auto* context = new QOpenGLContext(qApp);
  // Kept also where it fails (no OpenGL at all), as the toolkit keeps its own:
  // the engine then draws without it.
  context->create();
  qt_gl_set_global_share_context(context);
  QObject::connect(context, &QObject::destroyed, [] { qt_gl_set_global_share_context(nullptr); });
}

}  // namespace

void OpenWelcomePage(QMdiArea* mdiArea) {
  makeShareContext();
  QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/tembrix_welcome"));
  using TOpen = void (*)(QMdiArea*);
  const auto open = reinterpret_cast<TOpen>(library.resolve("TembrixOpenWelcomePage"));
  if (!open) {
    std::fprintf(stderr, "tembrix: no welcome window: %s\n", qPrintable(library.errorString()));
    return;
  }
  open(mdiArea);  // the library stays loaded for the rest of the run
}

void CreateForms() {
  Form1 = new TForm1;
  // Closing the main window ends the application.
  QObject::connect(Form1, &QObject::destroyed, qApp, &QCoreApplication::quit);
  new TFirstFrameWatch(Form1);
  Form1->show();
}
