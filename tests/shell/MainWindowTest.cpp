#include "CacheOnDisk.h"
#include "CursorProbe.h"
#include "editor/Tembrix.h"
#include "platform/Application.h"
#include "DialogRecorder.h"
#include "platform/Dialogs.h"
#include "ProcessStatus.h"
#include "shell/FormTembrix.h"
#include "shell/WelcomePage.h"
#include "ShellTestSupport.h"
#include "WaveBuilder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QWebEngineView>
#include <QWheelEvent>

#include <cstdint>
#include <vector>

#include <sys/stat.h>

namespace {

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    Dialogs::setAnswerer(&recorder);
    ASSERT_TRUE(StartedUp());
  }
  void TearDown() override {
    if (Form1) Form1->CloseWithoutAsking();  // edits a test left behind ask nothing
    CloseMainWindow();
    Dialogs::setAnswerer(nullptr);
  }
  int windowCount() const { return static_cast<int>(Form1->MdiArea->subWindowList().size()); }

  Dialogs::Recorder recorder;
  QTemporaryDir dir;
};

TEST_F(MainWindowTest, StartUpShowsMainAndMaximizedWelcomeWindow) {
  // A maximized child adds its caption in brackets, as MDI parents do.
  EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Тембрикс - [WelcomPage]"));
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_EQ(Form1->font().pixelSize(), 11);
  ASSERT_TRUE(Form2);
  EXPECT_EQ(Form2->windowTitle(), QStringLiteral("WelcomPage"));
  EXPECT_TRUE(Form2->isVisible());
  EXPECT_TRUE(Form2->isMaximized());
  EXPECT_EQ(Form2->mdiArea(), Form1->MdiArea);
  // Loading started at construction; it ends (here with the browser's own
  // error page: no network) without any call of ours.
  EXPECT_TRUE(QTest::qWaitFor([] { return Form2->WebBrowser1->url() == NewsPageUrl; }, 30000));
  EXPECT_EQ(NewsPageUrl.path(), QStringLiteral("/news/"));
  EXPECT_EQ(windowCount(), 1);
  // The view draws through GL in a window of its own: the main window stays
  // one drawn as an image, which an update does not composite as a whole
  // (this bites on an X server: offscreen, every window is an image).
  EXPECT_TRUE(Form2->WebBrowser1->isVisible());
  EXPECT_EQ(Form1->windowHandle()->surfaceType(), QSurface::RasterSurface);
}

// The browser engine waits until the main window's first frame is drawn.
TEST(StartUp, WelcomeWindowOpensOnlyAfterTheMainWindowIsDrawn) {
  CreateForms();
  EXPECT_FALSE(Form2);
  EXPECT_TRUE(QTest::qWaitFor([] { return !Form2.isNull(); }, 30000));
  CloseMainWindow();
}

TEST_F(MainWindowTest, MenuHoldsExactlyOneCommand) {
  const QList<QAction*> actions = Form1->MainMenu1->actions();
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions[0], Form1->N1);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Открыть файл"));
  EXPECT_EQ(actions[0]->menu(), nullptr);
  EXPECT_TRUE(actions[0]->shortcut().isEmpty());
  // The open dialog keeps every default.
  EXPECT_TRUE(Form1->OpenDialog1.Filter.isEmpty());
  EXPECT_TRUE(Form1->OpenDialog1.DefaultExt.isEmpty());
}

TEST_F(MainWindowTest, CancelledOpenChangesNothing) {
  ClickOpen();  // the recorder's empty queue answers "cancel"
  EXPECT_EQ(recorder.dialogFilters().size(), 1u);
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_EQ(windowCount(), 1);
}

TEST_F(MainWindowTest, NamesThatAreNoFileAreRefusedWithoutWindow) {
  const QString missing = dir.filePath(QStringLiteral("нет такого.wav"));
  const QString folder = dir.filePath(QStringLiteral("folder.wav"));
  const QString pipe = dir.filePath(QStringLiteral("pipe.wav"));
  const QString dangling = dir.filePath(QStringLiteral("dangling.wav"));
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(missing, dangling));

  const QString device = QStringLiteral("/dev/null");
  for (const QString& name : {missing, folder, pipe, dangling, device}) {
    SCOPED_TRACE(name.toStdString());
    recorder.clear();
    recorder.queueFileName(name);
    ClickOpen();
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    // A pipe or a device exists, but is no regular file.
    const bool exists = name == pipe || name == device;
    EXPECT_EQ(messages[0].text,
              exists ? QStringLiteral("Это не обычный файл.") : QStringLiteral("Файл не существует!"));
    EXPECT_EQ(messages[0].icon, Dialogs::Icon::Stop);
    EXPECT_EQ(messages[0].caption, TApplication::Title());
    EXPECT_EQ(windowCount(), 1);
  }
  // The program goes on: the command still works.
  recorder.clear();
  ClickOpen();
  EXPECT_EQ(recorder.dialogFilters().size(), 1u);
}

TEST_F(MainWindowTest, ClosingTheWelcomeWindowLeavesTheMainWindow) {
  Form2->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(Form2);
  ASSERT_TRUE(Form1);
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_EQ(windowCount(), 0);
}

QImage iconImage(const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

// The main window, the welcome window and the audio windows show the program's icon: the installed
// theme's when it holds one, else the copy built into the program.
TEST(ProgramIcon, IsTheThemesOrElseTheBuiltInCopy) {
  const QStringList searchPaths = QIcon::themeSearchPaths();
  const QString themeName = QIcon::themeName();
  QTemporaryDir themes;
  QDir(themes.path()).mkpath(QStringLiteral("test/32x32/apps"));
  QFile index(themes.filePath(QStringLiteral("test/index.theme")));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write("[Icon Theme]\nName=test\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
  index.close();
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(Qt::red);

  const QImage builtIn = iconImage(QIcon(QStringLiteral(":/icons/tembrix.png")));
  ASSERT_FALSE(builtIn.isNull());
  QIcon::setThemeSearchPaths({themes.path()});
  QIcon::setThemeName(QStringLiteral("test"));
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed in the theme" : "not in the theme");
    if (installed) {
      ASSERT_TRUE(red.save(themes.filePath(QStringLiteral("test/32x32/apps/tembrix.png"))));
    }
    const QImage expected = installed ? red : builtIn;
    ASSERT_TRUE(StartedUp());
    auto* audio = new TForm3(Form1->MdiArea);
    EXPECT_EQ(iconImage(Form1->windowIcon()), expected);
    EXPECT_EQ(iconImage(Form2->windowIcon()), expected);
    EXPECT_EQ(iconImage(audio->windowIcon()), expected);
    CloseMainWindow();
  }
  QIcon::setThemeSearchPaths(searchPaths);
  QIcon::setThemeName(themeName);
}

enum Answer { Save, DontSave, Cancel };

// Closing an audio window or the main window while a recording holds edits
// that no file has.
class EditsOnClose : public MainWindowTest {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }
  QString writeRecording(const QString& name, const std::string& bytes) {
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
      ADD_FAILURE() << "cannot write " << name.toStdString();
    return path(name);
  }
  // One second at 8000 frames per second.
  QString writeRecording(const QString& name) {
    const std::vector<std::int16_t> samples(16000, 1000);
    return writeRecording(name, wavtest::Riff().fmt(2, 8000, 16).data16(samples).bytes());
  }
  QPointer<TForm3> open(const QString& name) {
    recorder.queueFileName(writeRecording(name));
    ClickOpen();
    return Form3;
  }
  // Selects the whole view and cuts it, with the frame's own buttons.
  static void cut(TForm3* form) {
    TFrameTembrix& frame = *form->FrameTembrix1;
    QTest::mouseClick(frame.SpeedButtonSelect, Qt::LeftButton);
    QTest::mouseClick(frame.ButtonSelectCut, Qt::LeftButton);
    ASSERT_TRUE(frame.isModified());
  }
  static QString questionFor(const QString& file) {
    return QStringLiteral("Запись «%1» изменена. Сохранить изменения?").arg(file);
  }
  static void deleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(EditsOnClose, WindowWithoutEditsOrSavedClosesWithoutAQuestion) {
  EXPECT_TRUE(open(QStringLiteral("plain.wav"))->close());
  QPointer<TForm3> saved = open(QStringLiteral("saved.wav"));
  cut(saved);
  recorder.queueFileName(path(QStringLiteral("saved-edit.wav")));
  QTest::mouseClick(saved->FrameTembrix1->ButtonFileSave, Qt::LeftButton);
  EXPECT_TRUE(saved->close());
  QPointer<TForm3> undone = open(QStringLiteral("undone.wav"));  // every cut undone: as opened
  cut(undone);
  undone->FrameTembrix1->ActionUndoCut->trigger();
  EXPECT_TRUE(undone->close());
  EXPECT_TRUE(recorder.questions().empty());
  EXPECT_TRUE(recorder.messages().empty());
}

TEST_F(EditsOnClose, EachAnswerOfTheAudioWindowsQuestion) {
  QPointer<TForm3> form = open(QStringLiteral("запись.wav"));
  cut(form);

  recorder.queueAnswer(Cancel);
  EXPECT_FALSE(form->close());
  ASSERT_EQ(recorder.questions().size(), 1u);
  const Dialogs::Question q = recorder.questions()[0];
  EXPECT_EQ(q.caption, QStringLiteral("Тембрикс"));
  EXPECT_EQ(q.text, questionFor(QStringLiteral("запись.wav")));
  EXPECT_EQ(q.buttons, (QStringList{QStringLiteral("Сохранить"), QStringLiteral("Не сохранять"), QStringLiteral("Отмена")}));
  EXPECT_TRUE(q.hasOwner);

  // "Сохранить" whose save fails (the name exists): the error is shown and the
  // question comes back; "Отмена" then keeps the window.
  recorder.queueAnswer(Save);
  recorder.queueFileName(writeRecording(QStringLiteral("taken.wav")));
  EXPECT_FALSE(form->close());
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].text, QStringLiteral("Файл уже существует. Невозможно перезаписать!"));
  EXPECT_EQ(recorder.questions().size(), 3u);
  // "Сохранить" whose dialog is cancelled: nothing saved, the window stays.
  recorder.queueAnswer(Save);
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form && form->FrameTembrix1->isModified());

  // "Сохранить" that saves: the file holds the edited recording and the window goes.
  recorder.queueAnswer(Save);
  recorder.queueFileName(path(QStringLiteral("edited.wav")));
  EXPECT_TRUE(form->close());
  deleteClosed();
  EXPECT_FALSE(form);
  EXPECT_EQ(QFileInfo(path(QStringLiteral("edited.wav"))).size(), 44 + 4);  // the first frame is left
  EXPECT_EQ(recorder.questions().size(), 5u);

  // "Не сохранять": the window goes and nothing is written.
  QPointer<TForm3> other = open(QStringLiteral("other.wav"));
  cut(other);
  recorder.queueAnswer(DontSave);
  EXPECT_TRUE(other->close());
  deleteClosed();
  EXPECT_FALSE(other);
  EXPECT_EQ(recorder.questions().size(), 6u);
  EXPECT_EQ(recorder.dialogFilters().size(), 5u);  // two opens and three saves: nothing written
}

TEST_F(EditsOnClose, AFailedSaveAsksAgainUntilTheEditsAreSavedOrLetGo) {
  QPointer<TForm3> form = open(QStringLiteral("a.wav"));
  cut(form);
  // Two saves that fail, each followed by the question again; then "Не сохранять".
  const QString taken = writeRecording(QStringLiteral("taken.wav"));
  for (int k = 0; k < 2; ++k) {
    recorder.queueAnswer(Save);
    recorder.queueFileName(taken);
  }
  recorder.queueAnswer(DontSave);
  EXPECT_TRUE(form->close());
  deleteClosed();
  EXPECT_FALSE(form);
  EXPECT_EQ(recorder.questions().size(), 3u);
  EXPECT_EQ(recorder.messages().size(), 2u);

  // The main window's close asks the same way and is not trapped either.
  form = open(QStringLiteral("b.wav"));
  cut(form);
  recorder.clear();
  recorder.queueAnswer(Save);
  recorder.queueFileName(taken);
  recorder.queueAnswer(Save);
  recorder.queueFileName(path(QStringLiteral("b-edited.wav")));
  EXPECT_TRUE(Form1->close());
  deleteClosed();
  EXPECT_FALSE(Form1);
  EXPECT_EQ(recorder.questions().size(), 2u);
  EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("b-edited.wav"))));
}

// A recording the program cannot save is not offered "Сохранить": one not
// 16-bit and cut, and one whose disk failed under it, never cut, which asks
// all the same so that its view is not lost by a slip.
TEST_F(EditsOnClose, ARecordingThatCannotBeSavedIsOfferedOnlyClosingWithoutSaving) {
  const CacheOnDisk cache;
  const struct {
    QString file;
    bool damaged;
    QString question;
  } rows[] = {
      {QStringLiteral("wide.wav"), false,
       QStringLiteral("Запись «wide.wav» изменена, но её формат не соответствует Зарнит: сохранить изменения нельзя.")},
      {QStringLiteral("damaged.wav"), true,
       QStringLiteral("Запись «damaged.wav» повреждена: часть её отсчётов потеряна на диске, сохранить её нельзя.")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file.toStdString());
    if (row.damaged && !cache.why.empty()) GTEST_SKIP() << cache.why;
    recorder.clear();
    if (row.damaged) {  // 16-bit, its samples in a file on disk that loses them, met by a zoom
      Form1->MemoryProbe = [] { return Tembrix::MemoryBesideArrays(8000); };
      recorder.queueFileName(writeRecording(row.file));
    } else {
      const std::string samples(3 * 2 * 8000, '\x10');  // one second of 24-bit stereo
      recorder.queueFileName(
          writeRecording(row.file, wavtest::Riff().fmt(2, 8000, 24).chunk("data", samples).bytes()));
    }
    ClickOpen();
    QPointer<TForm3> form = Form3;
    if (row.damaged) {
      for (const int fd : openFilesIn(cache.path + "/tembrix")) EXPECT_EQ(::ftruncate(fd, 0), 0);
      TChart* chart = form->FrameTembrix1->Chart1;
      for (int zoom = 0; zoom < 10; ++zoom) {  // Ctrl+wheel halves the view until it reads samples
        const QPointF at(chart->width() / 2, 30);
        QWheelEvent wheel(at, chart->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart, &wheel);
        if (QTest::qWaitFor([&] { return !recorder.messages().empty(); }, 2 * TFrameTembrix::DamagePollMs)) break;
      }
      ASSERT_TRUE(form->FrameTembrix1->isDamaged());
    } else {
      cut(form);
    }
    const std::size_t told = recorder.messages().size();  // the damage notice

    EXPECT_FALSE(form->close());  // Escape: "Отмена"
    ASSERT_EQ(recorder.questions().size(), 1u);
    const Dialogs::Question q = recorder.questions()[0];
    EXPECT_EQ(q.text, row.question);
    EXPECT_EQ(q.buttons, (QStringList{QStringLiteral("Закрыть без сохранения"), QStringLiteral("Отмена")}));
    EXPECT_EQ(form->FrameTembrix1->isModified(), !row.damaged);

    recorder.queueAnswer(0);
    EXPECT_TRUE(form->close());
    deleteClosed();
    EXPECT_FALSE(form);
    EXPECT_EQ(recorder.messages().size(), told);
    EXPECT_EQ(told, row.damaged ? 1u : 0u);
    EXPECT_EQ(recorder.dialogFilters().size(), 1u);  // the open only: no save dialog
  }
}

TEST_F(EditsOnClose, MainWindowAsksForEachEditedWindowInTurnAndStopsAtCancel) {
  QPointer<TForm3> a = open(QStringLiteral("a.wav"));
  cut(a);
  QPointer<TForm3> plain = open(QStringLiteral("plain.wav"));
  QPointer<TForm3> b = open(QStringLiteral("b.wav"));
  cut(b);

  // "Не сохранять" for a, "Отмена" for b: nothing closes, a keeps its edits.
  recorder.queueAnswer(DontSave);
  recorder.queueAnswer(Cancel);
  EXPECT_FALSE(Form1->close());
  deleteClosed();
  ASSERT_TRUE(Form1 && a && b && plain);
  ASSERT_EQ(recorder.questions().size(), 2u);
  EXPECT_EQ(recorder.questions()[0].text, questionFor(QStringLiteral("a.wav")));
  EXPECT_EQ(recorder.questions()[1].text, questionFor(QStringLiteral("b.wav")));
  EXPECT_TRUE(a->FrameTembrix1->isModified());

  // "Отмена" for a stops at once: b is not asked.
  recorder.clear();
  recorder.queueAnswer(Cancel);
  EXPECT_FALSE(Form1->close());
  EXPECT_EQ(recorder.questions().size(), 1u);

  // "Сохранить" for a, "Не сохранять" for b: a is saved and everything closes.
  recorder.clear();
  recorder.queueAnswer(Save);
  recorder.queueFileName(path(QStringLiteral("a-edited.wav")));
  recorder.queueAnswer(DontSave);
  EXPECT_TRUE(Form1->close());
  deleteClosed();
  EXPECT_FALSE(Form1 || a || b || plain);
  EXPECT_EQ(recorder.questions().size(), 2u);  // once each, not again as the windows go
  EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("a-edited.wav"))));
}

// Ctrl+W and Ctrl+F4 close the active window inside the main window as its
// close button does (the welcome window too), and never the main window.
TEST_F(EditsOnClose, CtrlWAndCtrlF4CloseTheActiveWindowAsItsCloseButtonDoes) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1.data()));
  for (const int key : {Qt::Key_W, Qt::Key_F4}) {
    SCOPED_TRACE(key);
    const auto press = [key] {
      QTest::keyClick(Form1->windowHandle(), Qt::Key(key), Qt::ControlModifier);
      deleteClosed();
    };
    recorder.clear();
    open(QStringLiteral("plain.wav"));
    QPointer<TForm3> edited = open(QStringLiteral("edited.wav"));
    cut(edited);
    for (const Answer answer : {Cancel, DontSave}) {
      recorder.queueAnswer(answer);
      press();
      EXPECT_EQ(bool(edited), answer == Cancel);
    }
    EXPECT_EQ(recorder.questions().size(), 2u);
    EXPECT_EQ(recorder.questions()[0].text, questionFor(QStringLiteral("edited.wav")));
    for (int left = windowCount(); left > 0; --left) {  // the others, with nothing to ask
      press();
      EXPECT_EQ(windowCount(), left - 1);
    }
    EXPECT_EQ(recorder.questions().size(), 2u);
    press();
    EXPECT_TRUE(Form1 && Form1->isVisible());
  }
  EXPECT_FALSE(Form2);
}

// A key runs a command only once Tab has brought the focus to it: neither a
// fresh audio window nor a click on a command leaves the focus on one.
TEST_F(EditsOnClose, SpaceAndEnterRunNoCommandUntilTabReachesIt) {
  QPointer<TForm3> form = open(QStringLiteral("a.wav"));
  TFrameTembrix& f = *form->FrameTembrix1;
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1.data()));
  const auto keys = [] {
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(Form1->windowHandle(), key);
  };
  const auto click = [](QWidget* w) {
    QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, w->mapTo(Form1.data(), w->rect().center()));
  };
  keys();
  click(f.SpeedButtonSelect);
  click(f.ButtonMore);
  // Space with no command focused is Play, here refused at once: no channel.
  f.CheckBoxChannel1->setChecked(false);
  f.CheckBoxChannel2->setChecked(false);
  keys();
  EXPECT_EQ(recorder.dialogFilters().size(), 1u);  // the open's: no save dialog
  EXPECT_TRUE(f.SpeedButtonSelect->isChecked());
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].text, QStringLiteral("Не включен ни один канал!!!"));

  for (int i = 0; i < 20 && !f.ButtonFileSave->hasFocus(); ++i) QTest::keyClick(Form1->windowHandle(), Qt::Key_Tab);
  QTest::keyClick(Form1->windowHandle(), Qt::Key_Space);
  EXPECT_EQ(recorder.dialogFilters().size(), 2u);
  click(f.ButtonFileSave);
  keys();
  EXPECT_EQ(recorder.dialogFilters().size(), 3u);  // the click's only
}

TEST_F(EditsOnClose, OpenShowsTheWaitCursorWhileItWorksAndRestoresItAfterAnError) {
  WaitCursorAtPaint probe;
  ASSERT_TRUE(open(QStringLiteral("a.wav")));
  EXPECT_GT(probe.paintsWithWait, 0);
  EXPECT_FALSE(QGuiApplication::overrideCursor());

  // 31 February: the reader throws in the middle of the open.
  const std::vector<std::int16_t> samples(200, 0);
  recorder.queueFileName(writeRecording(QStringLiteral("bad-date.wav"),
                                        wavtest::Riff().fmt(2, 8000, 16).vctr(0, 12, 31, 2, 20).data16(samples).bytes()));
  ClickOpen();
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].icon, Dialogs::Icon::Stop);
  EXPECT_FALSE(QGuiApplication::overrideCursor());
}

}  // namespace
