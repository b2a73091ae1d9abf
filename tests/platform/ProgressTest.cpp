/*
 * Tests Progress::Run, which runs a piece of work while showing a modal progress window, found by
 * its object name. Run keeps the event loop going, so a Watch timer can look at the window and
 * work it while Run is still busy. steadyWork stands for work that reports its share of the whole.
 * The tests check when the window appears, Cancel and the keys that must not cancel, windows that
 * refuse to close, errors passed to the caller, and input for other windows that is dropped.
 */
#include "platform/Progress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The progress window while it is up, or null.
QDialog* progressWindow() {
  // Any other modal widget, such as a message box, counts as no progress window.
  auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  return w && w->objectName() == QStringLiteral("ProgressWindow") ? w : nullptr;
}

// Calls `tick` every 20 ms on the GUI thread, with the progress window while it
// is up, until the watch goes.
class Watch {
 public:
  // tick is called with null on every tick while no window is up, so each tick has to check. The
  // timer is a member and stops when the Watch is destroyed at the end of the test.
  explicit Watch(std::function<void(QDialog*)> tick) {
    QObject::connect(&timer_, &QTimer::timeout, [tick] { tick(progressWindow()); });
    timer_.start(20);
  }

 private:
  QTimer timer_;
};

// Work of `duration` that reports its share every 10 ms.
std::function<void(const TProgress&)> steadyWork(std::chrono::milliseconds duration, std::atomic<bool>* finished = nullptr) {
  // The elapsed time is measured before each sleep, and the share is capped at 1.0. For 1500 ms,
  // at 750 ms it reports 0.5. finished is set only after the loop, so work left early leaves it
  // false.
  return [duration, finished](const TProgress& report) {
    const auto start = std::chrono::steady_clock::now();
    for (auto elapsed = 0ms; elapsed < duration; std::this_thread::sleep_for(10ms)) {
      elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      report(std::min(1.0, double(elapsed.count()) / double(duration.count())));
    }
    if (finished) *finished = true;
  };
}

TEST(Progress, LongWorkShowsAnAdvancingBarWithinASecondAndNoOtherWindowGetsInput) {
  QPushButton other(QStringLiteral("Другое окно"));
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  int clicks = 0;
  QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });

  QElapsedTimer clock;
  qint64 appearedMs = -1;
  std::vector<int> bar;
  QString caption, line;
  bool cancelShown = true;
  Watch watch([&](QDialog* w) {
    if (!w) return;
    if (appearedMs < 0) {
      appearedMs = clock.elapsed();
      caption = w->windowTitle();
      line = w->findChild<QLabel*>()->text();
      cancelShown = w->findChild<QPushButton*>() != nullptr;
      // As the window system delivers it: blocked, and not kept for later.
      QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
    }
    bar.push_back(w->findChild<QProgressBar*>()->value());
  });
  clock.start();
  Progress::Run(&other, QStringLiteral("Сохранение записи…"), Progress::TCancel::No, steadyWork(1500ms));

  // 50 ms of slack covers the 20 ms between ticks.
  EXPECT_GE(appearedMs, Progress::ShowAfterMs - 50);
  EXPECT_LE(appearedMs, 1000);
  EXPECT_EQ(caption, QStringLiteral("Тембрикс"));
  EXPECT_EQ(line, QStringLiteral("Сохранение записи…"));
  EXPECT_FALSE(cancelShown);
  ASSERT_GE(bar.size(), 10u);
  EXPECT_LT(bar.front(), bar.back());
  // After 1500 ms of work the last value read is above 700, so the bar moved with the reports and
  // did not jump at the end.
  EXPECT_GT(bar.back(), 700);
  EXPECT_EQ(progressWindow(), nullptr);
  QTest::qWait(50);
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
  EXPECT_EQ(clicks, 1);  // the same click reaches it once the window is gone
}

TEST(Progress, CancelStopsTheWorkAndRunThrowsCancelledAStrayReturnEnterOrSpaceDoesNot) {
  std::atomic<bool> finished = false;
  int ticks = 0;
  Watch watch([&](QDialog* w) {
    // On the first tick with Cancel enabled, Return, Enter and Space are sent to the window. If
    // any of them cancelled, Run would end before a second tick, so a count of 2 shows that only
    // the click did.
    if (auto* cancel = w ? w->findChild<QPushButton*>() : nullptr; cancel && cancel->isEnabled()) {
      EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
      if (++ticks == 1)
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(w->windowHandle(), key);
      else
        cancel->click();
    }
  });
  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(Progress::Run(nullptr, QStringLiteral("Открытие записи…"), Progress::TCancel::Allowed,
                             steadyWork(20s, &finished)),
               Progress::ECancelled);
  EXPECT_EQ(ticks, 2) << "the keys cancelled";
  EXPECT_FALSE(finished);
  // Work of 20 s that ends in under 5 s shows the work itself stopped, not just the window.
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_EQ(progressWindow(), nullptr);
}

TEST(Progress, WorkThatMayNotStopKeepsItsWindowUntilItEnds) {
  std::atomic<bool> finished = false;
  bool closedEarly = false;
  Watch watch([&](QDialog* w) {
    if (!w) return;
    if (finished) return;
    // This repeats on every tick until the work ends; closedEarly becomes true if the window was
    // hidden even once.
    w->reject();  // Escape, the close button or a termination request
    w->close();
    closedEarly = closedEarly || !w->isVisible();
  });
  Progress::Run(nullptr, QStringLiteral("Сохранение записи…"), Progress::TCancel::No, steadyWork(1200ms, &finished));
  EXPECT_TRUE(finished);
  EXPECT_FALSE(closedEarly);
}

TEST(Progress, AnErrorOfTheWorkReachesTheCaller) {
  // One kind of work fails at once; the other fails after 700 ms of reports. Both exceptions must
  // reach the caller unchanged.
  auto failing = [](const TProgress&) { throw std::runtime_error("Cannot write file"); };
  EXPECT_THROW(Progress::Run(nullptr, QStringLiteral("Сохранение записи…"), Progress::TCancel::No, failing),
               std::runtime_error);
  auto slowFailing = [](const TProgress& report) {
    steadyWork(700ms)(report);
    throw std::runtime_error("Cannot write file");
  };
  EXPECT_THROW(Progress::Run(nullptr, QStringLiteral("Сохранение записи…"), Progress::TCancel::No, slowFailing),
               std::runtime_error);
}

// Input for another window that waits while the work runs is read and dropped
// before Run returns, also the end of a press or a drag begun before the work.
TEST(Progress, InputForOtherWindowsIsDroppedUntilTheWorkHasEnded) {
  QWidget other;
  auto* button = new QPushButton(QStringLiteral("Другое окно"), &other);
  button->setGeometry(10, 10, 120, 30);
  auto* slider = new QSlider(Qt::Horizontal, &other);
  slider->setGeometry(10, 60, 280, 20);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  button->setFocus();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  QWindow* window = other.windowHandle();
  // 3 px from the slider's left end, where the handle is at value 0.
  const QPoint onButton = button->geometry().center(), onHandle(slider->x() + 3, slider->geometry().center().y());
  const auto post = [window](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QCoreApplication::postEvent(window, new QMouseEvent(type, at, window->mapToGlobal(at), Qt::LeftButton, held, {}));
  };
  const auto work = [&] {
    Progress::Run(&other, QStringLiteral("Сохранение записи…"), Progress::TCancel::No, steadyWork(50ms));
  };

  // The events are posted, not sent, so they wait in the queue until Run reads them.
  post(QEvent::MouseButtonPress, onButton, Qt::LeftButton);  // a click
  post(QEvent::MouseButtonRelease, onButton, {});
  for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease})  // Space on the focused button
    QCoreApplication::postEvent(window, new QKeyEvent(type, Qt::Key_Space, {}, QStringLiteral(" ")));
  work();
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(button->isDown());

  // QTest delivers the press at once, so the button is down before Run. The posted release is
  // dropped, so no click comes of it.
  QTest::mousePress(window, Qt::LeftButton, {}, onButton);  // the release of a press made before
  post(QEvent::MouseButtonRelease, onButton, {});
  work();
  EXPECT_EQ(clicks, 0);
  QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(1, 1));  // let go outside: no click

  // The press on the handle arrives at once; the posted move of 200 px is dropped, so the slider
  // stays at 0.
  QTest::mousePress(window, Qt::LeftButton, {}, onHandle);  // a drag begun before
  post(QEvent::MouseMove, onHandle + QPoint(200, 0), Qt::LeftButton);
  work();
  EXPECT_EQ(slider->value(), 0);
  QTest::mouseRelease(window, Qt::LeftButton, {}, onHandle);
}

}  // namespace
