#include "tempovar_app.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFontDatabase>
#include <thread>

#include "process_setup.h"
#include "template_dialog.h"
#include "tempovar_dlg.h"

bool CTempovarApp::InitInstance() {
  CTempovarDlg dlg;  // m_offsetMs starts at 0
  m_pMainWnd = &dlg;
  (void)dlg.DoModal();  // IDOK, IDCANCEL or -1: every outcome ends the same way
  m_pMainWnd = nullptr;
  return false;
}

void RunApplication(CTempovarApp& app, char* programName, const std::function<void(QApplication&)>& beforeDialog) {
  // A TLS connection torn down under a request must not kill the process.
  platform::IgnoreSigpipe();

  // The fonts, resolved once and off the path of the window: fontconfig reads
  // its configuration while Qt starts, then Qt's font database (every
  // installed font) is filled while the dialog object is made. The first text
  // waits for whatever is left (every QFontDatabase function is thread-safe).
  std::thread fontConfig([] { FcInit(); });

  static char fallbackName[] = "tempovar";
  char* qtArgv[] = {programName != nullptr ? programName : fallbackName, nullptr};
  int qtArgc = 1;
  QApplication application(qtArgc, qtArgv);
  std::thread fontDatabase([&fontConfig] {
    fontConfig.join();
    (void)QFontDatabase::families();
  });
  QApplication::setFont(DialogFont());
  if (beforeDialog) beforeDialog(application);
  app.InitInstance();
  fontDatabase.join();  // long done: the window's texts waited for it
}
