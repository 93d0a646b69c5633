#pragma once

#include <functional>

class QApplication;
class QWidget;

// The application: runs the main dialog once.
class CTempovarApp {
 public:
  // Creates the dialog, runs it modally, ignores how it ended and destroys
  // it; always false, so no message loop of the application's own follows.
  bool InitInstance();

  QWidget* m_pMainWnd = nullptr;
};

// The program's start-up, up to the end of the dialog: SIGPIPE ignored, the
// Qt application made with the program's name alone (command-line arguments
// have no effect), the UI font, Qt's own translation for the user's locale, `beforeDialog` (nothing for the program;
// the benchmarks watch the application through it), then app.InitInstance().
void RunApplication(CTempovarApp& app, char* programName, const std::function<void(QApplication&)>& beforeDialog = {});
