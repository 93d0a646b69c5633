#include "Tempovar.h"

#include <commctrl.h>

#include "TempovarDlg.h"

CTempovarApp theApp;

BOOL CTempovarApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;  // 8
  controls.dwICC = ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&controls);

  CWinApp::InitInstance();

  // A framework would now create its shell manager, pick its visual manager and
  // set its settings key: this program has no framework controls and keeps no
  // settings, so there is nothing to set up (and, below, nothing to clean up).
  {
    CTempovarDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();  // every result ends the program alike
    m_pMainWnd = nullptr;
  }  // the dialog object is destroyed here; the worker can no longer reach it
  return FALSE;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  theApp.InitInstance();
  // The worker may still be stuck in connect or the TLS handshake: end the
  // process now, without waiting for it and without the run-time's clean-up
  // (which would tear OpenSSL down under it).
  ::ExitProcess(0);
}
