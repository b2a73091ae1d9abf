#include "shell/FormTembrix.h"

#include "editor/Tembrix.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "samples/SampleMessages.h"
#include "shell/FormFont.h"
#include "shell/ProgramIcon.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMdiArea>
#include <QPushButton>

QPointer<TForm3> Form3;

TForm3::TForm3(QMdiArea* mdiArea) : QMdiSubWindow(nullptr) {
  setAttribute(Qt::WA_DeleteOnClose);  // FormClose: closing frees the window, its frame and its data
  setWindowTitle(QStringLiteral("Аудио"));
  setWindowIcon(ProgramIcon());
  setFont(FormFont());
  resize(924, 584);
  FrameTembrix1 = new TFrameTembrix(this);
  setWidget(FrameTembrix1);
  mdiArea->addSubWindow(this);
  showMaximized();
}

bool TForm3::MayClose() {
  TFrameTembrix& frame = *FrameTembrix1;
  if (!frame.isModified() && !frame.isDamaged()) return true;
  const QString name = QFileInfo(frame.arReportPath).fileName();
  const QString caption = QStringLiteral("Тембрикс");
  if (frame.isDamaged() || !frame.CanSave()) {
    // "Сохранить" would only show the refusal: the question offers what can work.
    const QString text =
        frame.isDamaged()
            ? QString::fromStdString(SampleMessages::DamagedOnClose(name.toStdString()))
            : QStringLiteral("Запись «%1» изменена, но её формат не соответствует Зарнит: сохранить изменения нельзя.").arg(name);
    const int answer = Dialogs::Ask(this, text, caption,
                                    {QStringLiteral("Закрыть без сохранения"), QStringLiteral("Отмена")});
    return answer == 0;
  }
  enum { Save, DontSave, Cancel };
  for (;;) {
    const int answer = Dialogs::Ask(this, QStringLiteral("Запись «%1» изменена. Сохранить изменения?").arg(name), caption,
                                    {QStringLiteral("Сохранить"), QStringLiteral("Не сохранять"), QStringLiteral("Отмена")});
    if (answer == DontSave) return true;
    if (answer != Save) return false;
    // The save command as its button runs it: an error is shown, and then the
    // question comes back, since the edits are still in no file. A cancelled
    // save dialog keeps the window.
    bool failed = true;
    TApplication::Guard([&] {
      frame.ButtonFileSaveClick(frame.ButtonFileSave);
      failed = false;
    });
    if (!frame.isModified()) return true;
    if (!failed) return false;
  }
}

void TForm3::closeEvent(QCloseEvent* event) {
  if (!MayClose()) {
    event->ignore();
    return;
  }
  QMdiSubWindow::closeEvent(event);
}
