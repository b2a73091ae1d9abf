// The welcome window: an MDI child that shows the vendor's news page in an
// embedded browser. The browser never opens a dialog of its own.
//
// It lives in a library of its own, libtembrix_welcome.so, which the program
// loads only once its main window is on the screen (OpenWelcomePage in
// Main.h): loading the browser engine costs more than everything else at
// start-up, so the executable does not link it.
#pragma once

#include <QMdiSubWindow>
#include <QPointer>
#include <QUrl>

class QFrame;
class QMdiArea;
class QWebEngineProfile;
class QWebEngineView;

// The vendor's news page, opened when the window is created.
inline const QUrl NewsPageUrl{QStringLiteral("https://www.zarnit.example/news/")};

class TForm2 : public QMdiSubWindow {
  Q_OBJECT
 public:
  // Creates the window maximized inside `mdiArea` and starts loading the news page.
  explicit TForm2(QMdiArea* mdiArea);
  ~TForm2() override;

  QFrame* Panel1;
  QWebEngineView* WebBrowser1;
  // The view's own window, embedded in Panel1.
  QWidget* BrowserWindow;

 private:
  void WebBrowser1Setup();
  // No storage name: the browser keeps no cookies, cache or history on disk.
  QWebEngineProfile* Profile;
};

extern QPointer<TForm2> Form2;

// The library's entry, looked up by name: creates Form2 in `mdiArea`.
extern "C" Q_DECL_EXPORT void TembrixOpenWelcomePage(QMdiArea* mdiArea);
