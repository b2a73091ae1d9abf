#include "platform/Progress.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace Progress {
namespace {

// What the worker and the GUI thread share.
struct TShared {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // under mutex
  std::exception_ptr error;  // written before done, read after the join
  std::atomic<double> fraction{0};
  std::atomic<bool> cancelled{false};
};

constexpr int BarSteps = 1000;
constexpr int PollMs = 40;
// At most this long, input kept by the window system is read and dropped at the end.
constexpr int DrainMs = 100;

int running = 0;  // Runs under way on the GUI thread

// While it lives, the user's input meant for any window but `window` (the
// progress window, once it is up) is dropped: a click, a drag, a key or a close
// request made during the work must not act on what the work leaves behind.
class TInputBlock : public QObject {
 public:
  TInputBlock() {
    ++running;
    qApp->installEventFilter(this);
  }
  ~TInputBlock() override { --running; }
  QPointer<QWidget> window;

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        break;
      case QEvent::Close:
        // A close request, the window system's or a top-level widget's own
        // close(), reaches the window's handle. The program closes no window
        // while work runs: a termination request cancels the progress window
        // and closes the others once the work is over.
        if (!receiver->isWindowType()) return false;
        break;
      default:
        return false;
    }
    if (window && isInWindow(receiver)) return false;
    if (event->type() == QEvent::ShortcutOverride) event->accept();  // the key is no shortcut
    if (event->type() == QEvent::Close) event->ignore();  // the window stays
    return true;
  }

 private:
  bool isInWindow(QObject* receiver) const {
    if (auto* widget = qobject_cast<QWidget*>(receiver)) return widget->window() == window;
    if (auto* handle = qobject_cast<QWindow*>(receiver)) return handle == window->windowHandle();
    return false;
  }
};

class TProgressWindow : public QDialog {
 public:
  TProgressWindow(QWidget* owner, const QString& line, TCancel cancel, TShared& shared)
      : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint), shared_(shared) {
    setObjectName(QStringLiteral("ProgressWindow"));
    setWindowTitle(QStringLiteral("Тембрикс"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(line, this));
    bar_ = new QProgressBar(this);
    bar_->setRange(0, BarSteps);
    bar_->setMinimumWidth(320);
    layout->addWidget(bar_);
    if (cancel == TCancel::Allowed) {
      cancelButton_ = new QPushButton(QStringLiteral("Отмена"), this);
      // Neither the default button nor one that takes the focus: a stray
      // Return, Enter or Space (the one that chose the file, pressed twice)
      // must not cancel. Escape and a click do.
      cancelButton_->setAutoDefault(false);
      cancelButton_->setDefault(false);
      cancelButton_->setFocusPolicy(Qt::NoFocus);
      connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
      layout->addWidget(cancelButton_, 0, Qt::AlignRight);
    }
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { poll(); });
    timer->start(PollMs);
  }

  // Every way of closing the window ends here: it asks the work to stop, where
  // it may, and the window stays until the work has ended.
  void reject() override {
    if (!cancelButton_) return;
    shared_.cancelled = true;
    cancelButton_->setEnabled(false);
  }

 private:
  void poll() {
    bar_->setValue(static_cast<int>(shared_.fraction.load() * BarSteps));
    std::lock_guard lock(shared_.mutex);
    if (shared_.done) accept();
  }

  TShared& shared_;
  QProgressBar* bar_;
  QPushButton* cancelButton_ = nullptr;
};

}  // namespace

bool Running() { return running > 0; }

void Run(QWidget* owner, const QString& line, TCancel cancel, const std::function<void(const TProgress&)>& work) {
  TInputBlock block;
  TShared shared;
  const TProgress report = [&shared](double fraction) {
    shared.fraction = fraction;
    if (shared.cancelled) throw ECancelled{};
  };
  std::jthread worker([&] {
    try {
      work(report);
    } catch (...) {
      shared.error = std::current_exception();
    }
    {
      std::lock_guard lock(shared.mutex);
      shared.done = true;
    }
    shared.ended.notify_all();
  });

  bool done;
  {
    std::unique_lock lock(shared.mutex);
    done = shared.ended.wait_for(lock, std::chrono::milliseconds(ShowAfterMs), [&] { return shared.done; });
  }
  if (!done) {
    // On the heap: the owner's window may go while the window's loop runs.
    QPointer<TProgressWindow> window = new TProgressWindow(owner ? owner->window() : nullptr, line, cancel, shared);
    block.window = window.data();
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    window->exec();
    QGuiApplication::restoreOverrideCursor();
    delete window.data();
  }
  worker.join();
  // What the user did while the GUI thread waited is still queued: read it now,
  // while the block drops it. Timers and the termination request wait for the
  // caller's own loop, as they would have without this.
  QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers, DrainMs);
  if (shared.error) std::rethrow_exception(shared.error);
}

}  // namespace Progress
