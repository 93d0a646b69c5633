#include "tempovar_app.h"

#include "tempovar_dlg.h"

bool CTempovarApp::InitInstance() {
  CTempovarDlg dlg;  // m_offsetMs starts at 0
  m_pMainWnd = &dlg;
  (void)dlg.DoModal();  // IDOK, IDCANCEL or -1: every outcome ends the same way
  m_pMainWnd = nullptr;
  return false;
}
