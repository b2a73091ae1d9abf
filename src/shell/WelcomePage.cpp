#include "shell/WelcomePage.h"

#include "shell/FormFont.h"
#include "shell/ProgramIcon.h"

#include <QAuthenticator>
#include <QFrame>
#include <QMdiArea>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

QPointer<TForm2> Form2;

namespace {

// A page that never asks the user anything: script alerts are dropped,
// confirmations and prompts are answered "cancel", bad certificates are
// refused, and log-ins and file choosers are cancelled. A default alert would
// block in a modal loop of its own.
class TSilentPage : public QWebEnginePage {
 public:
  TSilentPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::certificateError,
            [](QWebEngineCertificateError error) { error.rejectCertificate(); });
    connect(this, &QWebEnginePage::authenticationRequired,
            [](const QUrl&, QAuthenticator* authenticator) { *authenticator = QAuthenticator(); });
    connect(this, &QWebEnginePage::proxyAuthenticationRequired,
            [](const QUrl&, QAuthenticator* authenticator, const QString&) { *authenticator = QAuthenticator(); });
  }

 protected:
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
};

}  // namespace

TForm2::TForm2(QMdiArea* mdiArea) : QMdiSubWindow(nullptr), Profile(new QWebEngineProfile(this)) {
  setAttribute(Qt::WA_DeleteOnClose);  // FormClose: closing frees the window
  setWindowTitle(QStringLiteral("WelcomPage"));
  setWindowIcon(ProgramIcon());
  setFont(FormFont());
  resize(832, 617);

  Panel1 = new QFrame;
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  auto* layout = new QVBoxLayout(Panel1);
  layout->setContentsMargins(1, 1, 1, 1);
  // The view draws through GL, and a window holding it is composited through
  // GL as a whole, in software on many machines, at every update of any of
  // its widgets. In a window of its own, embedded here as a child window, the
  // view keeps that cost to itself: the main window and the audio windows in
  // it are drawn as plain images.
  BrowserWindow = new QWidget;
  auto* browserLayout = new QVBoxLayout(BrowserWindow);
  browserLayout->setContentsMargins(0, 0, 0, 0);
  WebBrowser1 = new QWebEngineView(BrowserWindow);
  WebBrowser1->setPage(new TSilentPage(Profile, WebBrowser1));
  browserLayout->addWidget(WebBrowser1);
  // The view adds its drawing widget when its page is first set up, and a
  // window that gets its first GL-drawn widget after it was created is made
  // anew, which would leave the container holding a handle that is gone: the
  // page starts loading before the window is made.
  WebBrowser1Setup();
  BrowserWindow->winId();
  layout->addWidget(QWidget::createWindowContainer(BrowserWindow->windowHandle(), Panel1));
  BrowserWindow->show();  // a child window now: shown with the container
  setWidget(Panel1);

  mdiArea->addSubWindow(this);
  showMaximized();  // visible on creation; it appears with the main window
}

TForm2::~TForm2() {
  // The page must go before the profile it was created with, and the browser's
  // window before the container that holds its handle.
  delete BrowserWindow;
  delete Panel1;
}

void TForm2::WebBrowser1Setup() {
  // Loads asynchronously; a page that cannot be reached shows the browser's
  // own error page and nothing else happens.
  WebBrowser1->load(NewsPageUrl);
}

void TembrixOpenWelcomePage(QMdiArea* mdiArea) { Form2 = new TForm2(mdiArea); }
