// Each command acts once: a double click is one click, and input made while a
// command's work runs is dropped, not run once the work has ended.
#include "EditorTestSupport.h"
#include "FrameFixture.h"

#include "platform/Progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStyleHints>
#include <QTimer>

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

TEST_F(CommandOnce, ADoubleClickActsOnceALaterClickOrSpaceAfterTabAgain) {
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  frame->ComboBoxYChart->setFocus();
  for (QPushButton* b : {frame->ButtonSelectCut, frame->ButtonFileSave}) {  // as the window system reports it
    QTest::mouseDClick(frame->windowHandle(), Qt::LeftButton, {}, b->mapTo(frame.get(), b->rect().center()));
    EXPECT_TRUE(frame->ComboBoxYChart->hasFocus());  // a key pressed later does not reach the button
  }
  EXPECT_EQ(frame->arWAVENOP, 72000);  // a second cut would take the whole view
  EXPECT_EQ(recorder.dialogFilters().size(), 1u);
  select();
  QTest::lastMouseTimestamp += QGuiApplication::styleHints()->mouseDoubleClickInterval();
  QTest::mouseClick(frame->ButtonSelectCut, Qt::LeftButton);
  EXPECT_EQ(frame->arWAVENOP, 64000);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);  // from the scale selector to "Вырезать"
  select();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(frame->arWAVENOP, 56000);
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

}  // namespace
