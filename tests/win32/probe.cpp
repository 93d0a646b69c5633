// probe.exe: reads the Tempovar windows from outside, for the Wine tests.
//   probe.exe dialog CAPTION   the dialog: styles, whether it is mirrored,
//                              the button and the three fields, where the
//                              link is on the screen, the focus
//   probe.exe box TITLE        the message box: its text and its owner's caption
// Prints KEY=VALUE lines in UTF-8; exit status 1 when the window is not there.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::wstring Text(HWND hwnd) {
  wchar_t buffer[512] = {};
  // WM_GETTEXT works across processes, also for edit controls.
  SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

void Print(const char* key, const std::string& value) { std::printf("%s=%s\n", key, value.c_str()); }

int Dialog(const std::wstring& caption) {
  const HWND dialog = FindWindowW(L"#32770", caption.c_str());
  if (dialog == nullptr) return 1;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(GetWindowLongW(dialog, GWL_STYLE)));
  Print("style", hex);
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(GetWindowLongW(dialog, GWL_EXSTYLE)));
  Print("exstyle", hex);

  const HWND button = GetDlgItem(dialog, IDOK);
  Print("button", Utf8(Text(button)));
  Print("button_enabled", IsWindowEnabled(button) ? "1" : "0");
  Print("system", Utf8(Text(GetDlgItem(dialog, 1002))));
  Print("world", Utf8(Text(GetDlgItem(dialog, 1003))));
  Print("difference", Utf8(Text(GetDlgItem(dialog, 1005))));

  // Mirrored: the fields sit left of the dialog's middle, the link and banner span it.
  RECT window, field;
  GetWindowRect(dialog, &window);
  GetWindowRect(GetDlgItem(dialog, 1002), &field);
  Print("field_left_of_middle", (field.left + field.right) / 2 < (window.left + window.right) / 2 ? "1" : "0");

  RECT link;
  GetWindowRect(GetDlgItem(dialog, 1006), &link);
  Print("link_center", std::to_string((link.left + link.right) / 2) + " " + std::to_string((link.top + link.bottom) / 2));

  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus != nullptr) {
    Print("focus", std::to_string(GetDlgCtrlID(info.hwndFocus)));
  }
  return 0;
}

int Box(const std::wstring& title) {
  const HWND box = FindWindowW(L"#32770", title.c_str());
  if (box == nullptr) return 1;
  Print("text", Utf8(Text(GetDlgItem(box, 0xFFFF))));
  const HWND owner = GetWindow(box, GW_OWNER);
  Print("owner", owner != nullptr ? Utf8(Text(owner)) : std::string());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring mode = argv[1];
  const int status = mode == L"dialog" ? Dialog(argv[2]) : mode == L"box" ? Box(argv[2]) : 2;
  std::fflush(stdout);
  return status;
}
