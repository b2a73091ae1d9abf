#include "platform/Progress.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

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

void Run(QWidget* owner, const QString& line, TCancel cancel, const std::function<void(const TProgress&)>& work) {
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
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    window->exec();
    QGuiApplication::restoreOverrideCursor();
    delete window.data();
  }
  worker.join();
  if (shared.error) std::rethrow_exception(shared.error);
}

}  // namespace Progress
