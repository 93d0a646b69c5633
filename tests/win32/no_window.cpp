// no-window.exe: a program that starts and never shows a window, for the test
// that the Wine scenarios end within their limits and say what they awaited.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ::Sleep(INFINITE);
  return 0;
}
