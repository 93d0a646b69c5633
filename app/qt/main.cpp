#include <unistd.h>

#include "tempovar_app.h"

CTempovarApp theApp;

// How the process ends: the dialog is destroyed when its modal loop is over,
// even if the time query is still running on the worker thread (stuck in
// connect or in the TLS handshake it can take minutes, and it cannot be
// interrupted). The worker is never joined. It owns what it still uses (the
// HTTPS client and the guard) and the guard has cut it off from the dialog, so
// nothing it does can reach the window. The process then ends with _exit:
// exit() would run the static clean-up of OpenSSL and Qt under the live worker.
int main(int argc, char* argv[]) {
  RunApplication(theApp, argc > 0 ? argv[0] : nullptr);
  _exit(0);
}
