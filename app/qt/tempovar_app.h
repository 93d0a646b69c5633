#pragma once

class QWidget;

// The application: runs the main dialog once.
class CTempovarApp {
 public:
  // Creates the dialog, runs it modally, ignores how it ended and destroys
  // it; always false, so no message loop of the application's own follows.
  bool InitInstance();

  QWidget* m_pMainWnd = nullptr;
};
