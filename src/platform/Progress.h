// Long work (opening, saving, cutting a long recording) runs on a worker thread
// while the GUI thread keeps answering and, once the work has run for a while,
// shows a progress window: the caption "Тембрикс", a line saying what is being
// done, a bar and, where the work may stop half-way, "Отмена". It goes when the
// work ends. While work runs, the user's input meant for any other window is
// dropped, never kept for later.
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
// what it threw. For the first ShowAfterMs the GUI thread only waits, and the
// window system keeps what the user does meanwhile. After that the window is up
// over `owner`'s window, and events are processed. From entry to return, clicks,
// mouse moves, keys, the wheel and close requests meant for any window but the
// progress window are dropped, those kept by the window system included: they
// are read and dropped before Run returns. Closing the window (Escape, its close
// button, a termination request) is "Отмена" where cancelling is allowed;
// otherwise, and until the work has noticed, the window stays. Return, Enter
// and Space close nothing. Call on the GUI thread; `work`
// must not touch widgets.
void Run(QWidget* owner, const QString& line, TCancel cancel, const std::function<void(const TProgress&)>& work);

// Whether work runs under Run now. A command asked for meanwhile (through the
// progress window's event loop) must not start.
bool Running();

}  // namespace Progress
