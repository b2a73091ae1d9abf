// The one place that shows message boxes and file dialogs. Whoever answers them
// is a TAnswerer: the person at the screen through the toolkit's dialogs, unless
// another one is installed (tests install one that answers instead of a person).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace Dialogs {

enum class Icon { None, Information, Warning, Error, Stop };

struct Message {
  QString text;
  QString caption;
  Icon icon = Icon::None;
  bool hasOwner = false;
  bool blocksOtherWindows = true;  // false for ShowMessageNonModal
};

// A box with one OK button. `owner` may be null: a box without owner window.
// Safe to call from any thread: off the GUI thread the box is queued to it.
void ShowMessage(QWidget* owner, const QString& text, const QString& caption, Icon icon);

// A box without owner window that blocks no other window: it is shown on the
// GUI thread and left open, and the call returns at once. Safe to call from
// any thread.
void ShowMessageNonModal(const QString& text, const QString& caption, Icon icon);

struct Question {
  QString text;
  QString caption;
  QStringList buttons;
  bool hasOwner = false;
};

// A question box: the buttons named, the first the default, the last the
// answer to Escape or to closing the box. The result is the index of the
// chosen button. GUI thread only.
int Ask(QWidget* owner, const QString& text, const QString& caption, const QStringList& buttons);

enum class FileDialogKind { Open, Save };

// A file dialog component with the properties the forms set at design time.
class TFileDialog {
 public:
  explicit TFileDialog(FileDialogKind kind) : Kind(kind) {}
  FileDialogKind Kind;
  QString Filter;      // "description|pattern|description|pattern…"
  QString DefaultExt;  // without the dot; appended when the name has no extension
  QString FileName;    // the chosen name after Execute returned true
  // Runs the dialog; false when the user cancelled.
  bool Execute(QWidget* owner);
};

// Who answers the dialogs.
class TAnswerer {
 public:
  virtual ~TAnswerer() = default;
  // A box with one OK button, which blocks the other windows unless
  // m.blocksOtherWindows is false. `owner` may be null. Called on any thread.
  virtual void message(QWidget* owner, const Message& m) = 0;
  // The name chosen in the file dialog; nullopt when it was cancelled.
  virtual std::optional<QString> fileName(QWidget* owner, const TFileDialog& dialog) = 0;
  // The index of the button chosen; by default the last one (Escape).
  virtual int question(QWidget* /*owner*/, const Question& q) { return static_cast<int>(q.buttons.size()) - 1; }
};

// Installs who answers from now on; nullptr gives the dialogs back to the
// person. The answerer must outlive its installation.
void setAnswerer(TAnswerer* answerer);
// The answerer installed, or null while the person answers.
TAnswerer* answerer();

}  // namespace Dialogs
