// Each command acts once: a double click is one click, and input made while a
// command's work runs is dropped, not run once the work has ended.
#include "EditorTestSupport.h"
#include "FrameFixture.h"

#include "platform/Progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <functional>
#include <thread>

namespace {

// 80 000 frames at 8000 Hz in selection mode; a cut of 1 s … 2 s removes 8000.
class CommandOnce : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    writeCountingWav(path("counting.wav").toStdString(), 8000, 80000);
    load(path("counting.wav"));
    QTest::mouseClick(frame->SpeedButtonSelect, Qt::LeftButton);
    select();
  }
  void select() { TembrixTestAccess::TimeSelect(*frame).Lo = 1.0, TembrixTestAccess::TimeSelect(*frame).Hi = 2.0; }
};

TEST_F(CommandOnce, ADoubleClickActsOnceALaterClickOrAKeyAfterTabAgain) {
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  QTest::mouseClick(frame->ButtonMore, Qt::LeftButton);  // zoomed: the scroll bar's arrows step
  select();
  QScrollBar* bar = frame->ScrollBar1;
  const int position = bar->value();
  struct Case {
    const char* name;
    QWidget* control;
    QPoint at;
    std::function<bool()> actedOnce;
  };
  const QPoint rightArrow(bar->width() - 4, bar->height() / 2);
  const Case cases[] = {
      // A second cut would take the whole view.
      {"Вырезать", frame->ButtonSelectCut, {}, [&] { return frame->arWAVENOP == 72000; }},
      {"Сохранить в файл", frame->ButtonFileSave, {}, [&] { return recorder.dialogFilters().size() == 1; }},
      {"the right arrow", bar, rightArrow, [&] { return bar->value() == position + 1; }},
      {"Выделить", frame->SpeedButtonSelect, {}, [&] { return !frame->SpeedButtonSelect->isChecked(); }},
  };
  for (const Case& c : cases) {  // as the window system reports a double click
    SCOPED_TRACE(c.name);
    const QPoint at = c.at.isNull() ? c.control->rect().center() : c.at;
    QTest::mouseDClick(frame->windowHandle(), Qt::LeftButton, {}, c.control->mapTo(frame.get(), at));
    EXPECT_TRUE(c.actedOnce());
    EXPECT_FALSE(c.control->hasFocus());  // a key pressed later does not reach it
  }
  EXPECT_FALSE(TembrixTestAccess::TimeSelect(*frame).LoTimeLine->isVisible());

  QTest::lastMouseTimestamp += QGuiApplication::styleHints()->mouseDoubleClickInterval();
  QTest::mouseClick(frame->SpeedButtonSelect, Qt::LeftButton);
  select();
  QTest::mouseClick(frame->ButtonSelectCut, Qt::LeftButton);
  EXPECT_EQ(frame->arWAVENOP, 64000);
  for (int i = 0; i < 20 && !frame->ButtonSelectCut->hasFocus(); ++i)  // Tab reaches "Вырезать"
    QTest::keyClick(frame->windowHandle(), Qt::Key_Tab);
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {  // each cuts once
    select();
    QTest::keyClick(frame->windowHandle(), key);
  }
  EXPECT_EQ(frame->arWAVENOP, 40000);
  for (int i = 0; i < 20 && !frame->CheckBoxChannel1->hasFocus(); ++i) QTest::keyClick(frame->windowHandle(), Qt::Key_Tab);
  QTest::keyClick(frame->windowHandle(), Qt::Key_Enter);
  EXPECT_FALSE(frame->CheckBoxChannel1->isChecked());
}

TEST_F(CommandOnce, ClicksKeysAndACloseRequestMadeWhileTheCutRunsAreDropped) {
  QPushButton* cut = frame->ButtonSelectCut;
  // Kept until the work reads the events: a close request, two clicks well apart, Space.
  QCoreApplication::postEvent(frame->windowHandle(), new QCloseEvent);
  for (int i = 0; i < 4; ++i) {
    const bool press = i % 2 == 0;
    auto* click = new QMouseEvent(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(5, 5),
                                  cut->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, press ? Qt::LeftButton : Qt::NoButton, {});
    click->setTimestamp(QTest::lastMouseTimestamp + 1000 * (1 + i / 2));
    QCoreApplication::postEvent(cut, click);
    QCoreApplication::postEvent(cut, new QKeyEvent(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Space, {}, " "));
  }
  QTest::mouseClick(cut, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->arWAVENOP, 72000);
  EXPECT_TRUE(frame->isVisible());
}

TEST_F(CommandOnce, NoCommandStartsWhileOtherWorkRuns) {
  // Reaches the button through the progress window's event loop.
  QTimer::singleShot(Progress::ShowAfterMs + 100, frame->ButtonSelectCut, &QAbstractButton::click);
  Progress::Run(nullptr, QStringLiteral("Сохранение записи…"), Progress::TCancel::No, [](const TProgress&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Progress::ShowAfterMs + 400));
  });
  EXPECT_EQ(frame->arWAVENOP, 80000);
}

// A drag whose press came during the work: neither the moves made with the
// button held then nor those made right after the work move a marker.
TEST_F(CommandOnce, ADragWhosePressCameDuringTheWorkMovesNoMarker) {
  TStaticText* lo = TembrixTestAccess::TimeSelect(*frame).LoTimeLine;  // drawn at the view's start, Lo is 1 s
  const QPoint at = lo->mapTo(frame.get(), QPoint(0, 20));
  const auto post = [this](QEvent::Type type, QPoint to, Qt::MouseButtons held) {
    auto* event = new QMouseEvent(type, to, frame->mapToGlobal(to), Qt::LeftButton, held, {});
    QCoreApplication::postEvent(frame->windowHandle(), event);
  };
  const auto drag = [&] {
    post(QEvent::MouseButtonPress, at, Qt::LeftButton);
    post(QEvent::MouseMove, at + QPoint(200, 0), Qt::LeftButton);
  };
  drag();  // kept by the window system until the work reads it
  Progress::Run(frame.get(), QStringLiteral("Вырезание участка…"), Progress::TCancel::No,
                [](const TProgress&) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  post(QEvent::MouseMove, at + QPoint(300, 0), Qt::LeftButton);  // the button still held after the work
  post(QEvent::MouseButtonRelease, at, Qt::NoButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(TembrixTestAccess::TimeSelect(*frame).Lo, 1.0);
  EXPECT_EQ(lo->mapTo(frame.get(), QPoint(0, 20)), at);

  drag();  // the same drag with nothing running moves the marker
  post(QEvent::MouseButtonRelease, at, Qt::NoButton);
  QCoreApplication::processEvents();
  EXPECT_NE(TembrixTestAccess::TimeSelect(*frame).Lo, 1.0);
}

}  // namespace
