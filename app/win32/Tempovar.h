#pragma once

#include "afx.h"

// The application object: runs the clock dialog once, then the process ends.
class CTempovarApp : public afx::CWinApp {
 public:
  // Sets up the common controls, runs the dialog modally, destroys it; always FALSE.
  BOOL InitInstance() override;
};
