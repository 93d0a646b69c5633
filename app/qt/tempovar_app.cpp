#include "tempovar_app.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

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

  static char fallbackName[] = "tempovar";
  char* qtArgv[] = {programName != nullptr ? programName : fallbackName, nullptr};
  int qtArgc = 1;
  (void)UseOnlyDialogFaces();
  QApplication application(qtArgc, qtArgv);
  QApplication::setFont(DialogFont());
  const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslation(QLocale::system());
  if (beforeDialog) beforeDialog(application);
  app.InitInstance();
}
