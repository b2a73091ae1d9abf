// Long work (opening, saving, cutting a long recording) runs on a worker thread
// while the GUI thread keeps answering and, once the work has run for a while,
// shows a progress window: the caption "Тембрикс", a line saying what is being
// done, a bar and, where the work may stop half-way, "Отмена". The window is
// modal to the whole application: input meant for any other window is dropped,
// never kept for later. It goes when the work ends.
#pragma once

#include "common/SharedTypes.h"

#include <QString>

#include <functional>

class QWidget;

namespace Progress {

// The work hears a TProgress (common/SharedTypes.h); once the user has
// cancelled, it throws ECancelled.

// Thrown by the hook of cancelled work. Not a std::exception: no error handler
// shows it, the caller that allowed cancelling catches it.
struct ECancelled {};

enum class TCancel { No, Allowed };

// How long work runs before its window appears.
constexpr int ShowAfterMs = 500;

// Runs work(report) on a worker thread and returns when it has ended, rethrowing
// what it threw. For the first ShowAfterMs the GUI thread only waits. After that
// the window is up over `owner`'s window, and events are processed. Closing the
// window (Escape, its close button, a termination request) is "Отмена" where
// cancelling is allowed; otherwise, and until the work has noticed, the window
// stays. Call on the GUI thread; `work` must not touch widgets.
void Run(QWidget* owner, const QString& line, TCancel cancel, const std::function<void(const TProgress&)>& work);

}  // namespace Progress
