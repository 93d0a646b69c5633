#include <unistd.h>

#include <QApplication>

#include "tempovar_app.h"
#include "template_dialog.h"
#include "time_service.h"

CTempovarApp theApp;

// How the process ends: the dialog is destroyed when its modal loop is over,
// even if the time query is still running on the worker thread (stuck in
// connect or in the TLS handshake it can take minutes, and it cannot be
// interrupted). The worker is never joined. It owns what it still uses (the
// HTTPS client and the guard) and the guard has cut it off from the dialog, so
// nothing it does can reach the window. The process then ends with _exit:
// exit() would run the static clean-up of OpenSSL and Qt under the live worker.
int main(int argc, char* argv[]) {
  // A TLS connection torn down under a request must not kill the process.
  IgnoreSigpipe();

  // Qt is handed only the program's name: command-line arguments have no effect.
  static char fallbackName[] = "tempovar";
  char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  int qtArgc = 1;
  QApplication application(qtArgc, qtArgv);
  QApplication::setFont(DialogFont());

  theApp.InitInstance();
  _exit(0);
}
