// Each command acts once: a double click is one click, and input made while a
// command's work runs is dropped, not run once the work has ended.
#include "EditorTestSupport.h"
#include "FrameFixture.h"

#include "platform/Progress.h"

#include <QApplication>
#include <QStyleHints>
#include <QTimer>

#include <thread>

namespace {

class CommandOnce : public FrameFixture {
 protected:
  // 80 000 frames at 8000 Hz in selection mode; a cut of 1 s … 2 s removes 8000.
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
};

// Input the window system keeps until the work reads the events.
void queueClick(QWidget* button, int afterMs) {
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    auto* e = new QMouseEvent(type, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, held, {});
    e->setTimestamp(QTest::lastMouseTimestamp + afterMs);
    QCoreApplication::postEvent(button, e);
  }
}

TEST_F(CommandOnce, ADoubleClickActsOnceALaterClickOrSpaceAfterTabAgain) {
  QPushButton* cut = frame->ButtonSelectCut;
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  frame->ComboBoxYChart->setFocus();
  selectOneSecond();
  for (QPushButton* b : {cut, frame->ButtonFileSave}) {  // as the window system reports a double click
    QTest::mouseDClick(frame->windowHandle(), Qt::LeftButton, {}, b->mapTo(frame.get(), b->rect().center()));
    EXPECT_TRUE(frame->ComboBoxYChart->hasFocus());  // a key pressed later does not reach the button
  }
  EXPECT_EQ(frame->arWAVENOP, 72000);  // a second cut would take the whole view
  EXPECT_EQ(recorder.dialogFilters().size(), 1u);

  selectOneSecond();
  QTest::lastMouseTimestamp += QGuiApplication::styleHints()->mouseDoubleClickInterval();
  QTest::mouseClick(cut, Qt::LeftButton);
  EXPECT_EQ(frame->arWAVENOP, 64000);
  frame->ButtonFileSave->setFocus();
  QTest::keyClick(frame->ButtonFileSave, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), cut);
  selectOneSecond();
  QTest::keyClick(cut, Qt::Key_Space);
  EXPECT_EQ(frame->arWAVENOP, 56000);
}

TEST_F(CommandOnce, ClicksAndKeysMadeWhileTheCutRunsAreDropped) {
  QPushButton* cut = frame->ButtonSelectCut;
  for (const bool keys : {false, true}) {
    load(path("counting.wav"));
    selectOneSecond();
    if (keys) {
      for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(cut, new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
    } else {
      queueClick(cut, 1000), queueClick(cut, 2000);  // well apart: no double click
    }
    QTest::mouseClick(cut, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->arWAVENOP, 72000);
  }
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
