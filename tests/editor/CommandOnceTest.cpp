// Each command acts once: a double click is one click, and what the user does
// while a command's work runs is dropped, not run once the work has ended.
#include "EditorTestSupport.h"
#include "FrameFixture.h"
#include "QueuedInput.h"

#include "platform/Progress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleHints>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace {

class CommandOnce : public FrameFixture {
 protected:
  // 80 000 frames at 8000 Hz in selection mode; each cut of 1 s … 2 s removes 8000.
  void SetUp() override {
    FrameFixture::SetUp();
    writeCountingWav(path("counting.wav").toStdString(), 8000, 80000);
    load(path("counting.wav"));
    QTest::mouseClick(frame->SpeedButtonSelect, Qt::LeftButton);
  }
  void selectOneSecond() {
    TembrixTestAccess::TimeSelect(*frame).Lo = 1.0;
    TembrixTestAccess::TimeSelect(*frame).Hi = 2.0;
  }
  // As the window system reports it: the second press comes as a double click.
  void doubleClick(QWidget* button) {
    QTest::mouseDClick(frame->windowHandle(), Qt::LeftButton, {}, button->mapTo(frame.get(), button->rect().center()));
  }
};

TEST_F(CommandOnce, ADoubleClickCutsOnceAndShowsOneSaveDialog) {
  selectOneSecond();
  doubleClick(frame->ButtonSelectCut);  // the second cut would take the whole view
  EXPECT_EQ(frame->arWAVENOP, 72000);
  doubleClick(frame->ButtonFileSave);
  EXPECT_EQ(recorder.dialogFilters().size(), 1u);
}

TEST_F(CommandOnce, ClicksAndKeysMadeWhileTheCutRunsAreDropped) {
  QPushButton* cut = frame->ButtonSelectCut;
  const std::function<void()> during[] = {
      [&] { queueClick(cut, 1000), queueClick(cut, 2000); },  // well apart: no double click
      [&] { queueKey(cut, Qt::Key_Space, QStringLiteral(" ")), queueKey(cut, Qt::Key_Return), queueKey(cut, Qt::Key_Enter); },
  };
  for (const auto& input : during) {
    load(path("counting.wav"));
    selectOneSecond();
    input();  // kept by the window system until the work reads its events
    QTest::mouseClick(cut, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->arWAVENOP, 72000);
  }
}

TEST_F(CommandOnce, ALaterClickOrSpaceOnAButtonReachedWithTabCutsAgain) {
  QPushButton* cut = frame->ButtonSelectCut;
  selectOneSecond();
  QTest::mouseClick(cut, Qt::LeftButton);
  EXPECT_NE(QApplication::focusWidget(), cut);  // a key pressed later does not reach it
  selectOneSecond();
  QTest::lastMouseTimestamp += QGuiApplication::styleHints()->mouseDoubleClickInterval();
  QTest::mouseClick(cut, Qt::LeftButton);
  EXPECT_EQ(frame->arWAVENOP, 64000);

  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  frame->ButtonFileSave->setFocus();
  QTest::keyClick(frame->ButtonFileSave, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), cut);
  selectOneSecond();
  QTest::keyClick(cut, Qt::Key_Space);
  EXPECT_EQ(frame->arWAVENOP, 56000);
}

TEST_F(CommandOnce, NoCommandStartsWhileOtherWorkRuns) {
  selectOneSecond();
  // Reaches the button through the progress window's event loop.
  QTimer::singleShot(Progress::ShowAfterMs + 100, frame->ButtonSelectCut, &QAbstractButton::click);
  Progress::Run(nullptr, QStringLiteral("Сохранение записи…"), Progress::TCancel::No, [](const TProgress&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Progress::ShowAfterMs + 400));
  });
  EXPECT_EQ(frame->arWAVENOP, 80000);
}

}  // namespace
