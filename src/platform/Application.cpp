#include "platform/Application.h"

#include "platform/Dialogs.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTranslator>
#include <QWidget>

#include <optional>
#include <stdexcept>

namespace {

// Drops a press of the left button that follows the last one taken within the
// double-click interval. The toolkit turns the second press of a double click
// into a press and a double-click event; both are dropped. A press taken while
// the control has the keyboard focus (Tab brought it there) moves the focus
// on, so that a later key does not act on the command. Return and Enter on a
// button that has the focus act as Space does: the button is pressed and
// clicks when the key is let go.
class TPressOnce : public QObject {
 public:
  explicit TPressOnce(QWidget* control) : QObject(control), control_(control) {}

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      const auto* key = static_cast<const QKeyEvent*>(event);
      if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || !qobject_cast<QAbstractButton*>(control_))
        return false;
      QKeyEvent space(key->type(), Qt::Key_Space, key->modifiers(), QStringLiteral(" "), key->isAutoRepeat());
      QCoreApplication::sendEvent(control_, &space);
      return true;
    }
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const auto at = static_cast<qint64>(mouse->timestamp());  // milliseconds
    // A time before the last press comes from another clock: a new press.
    if (last_ && at >= *last_ && at - *last_ < QGuiApplication::styleHints()->mouseDoubleClickInterval()) return true;
    last_ = at;
    if (control_->hasFocus())
      for (QWidget* w = control_->parentWidget(); w; w = w->parentWidget())
        if (w->focusPolicy() & Qt::ClickFocus) {
          w->setFocus(Qt::MouseFocusReason);
          break;
        }
    return false;
  }

 private:
  QWidget* control_;
  std::optional<qint64> last_;
};

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The program's captions are Russian on every system, so the toolkit's own
  // texts (file dialogs, standard buttons, context menus, the browser's pages)
  // are Russian too, whatever the system's locale says. The program formats
  // its numbers itself, so this changes none of its own texts.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  const QString path = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const QString& catalog : {QStringLiteral("qtbase_ru"), QStringLiteral("qtwebengine_ru")}) {
    auto* translator = new QTranslator(this);
    if (translator->load(catalog, path))
      installTranslator(translator);
    else
      delete translator;
  }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const EExit& e) {
    QCoreApplication::exit(e.code);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowUnknownException();
  }
  return true;
}

QString TApplication::Title() {
  const QString display = QApplication::applicationDisplayName();
  return display.isEmpty() ? QCoreApplication::applicationName() : display;
}

void TApplication::ShowException(const std::exception& e) {
  Dialogs::ShowMessage(nullptr, QString::fromUtf8(e.what()), Title(), Dialogs::Icon::Stop);
}

void TApplication::ShowUnknownException() { ShowException(std::runtime_error("Unknown exception")); }

void TApplication::MakeCommand(QWidget* control) {
  if (control->focusPolicy() != Qt::NoFocus) control->setFocusPolicy(Qt::TabFocus);
  control->installEventFilter(new TPressOnce(control));
}
