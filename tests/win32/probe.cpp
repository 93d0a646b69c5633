// probe.exe: reads the Tempovar windows from outside, for the Wine tests.
//   probe.exe dialog CAPTION   the dialog: styles, whether it is mirrored,
//                              the button and the three fields, where the
//                              link is on the screen, the focus
//   probe.exe box TITLE        the message box: its text and its owner's caption
//   probe.exe foreground       the caption of the window in the foreground
//   probe.exe windows          every top-level window: handle, class, caption,
//                              process, visible, hung
//   probe.exe calendar         the user's calendar and its two-digit year max,
//                              as the Windows API gives them
//   probe.exe environment NAME the variable NAME of the environment that a
//                              program started here gets
//   probe.exe processes        every process: its id, its parent's, its file
//   probe.exe hold             brings up Wine's desktop, prints "held" and
//                              stays on it until killed, so that the desktop
//                              does not come and go between programs
// Prints KEY=VALUE lines in UTF-8; exit status 1 when the window is not there,
// 3 when a window did not answer within a second (its thread is busy or hung:
// "busy=" names what did not answer). Never waits longer than that for any
// window.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT kAnswerWithinMs = 1000;

std::string Utf8(const std::wstring& wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

void Print(const char* key, const std::string& value) { std::printf("%s=%s\n", key, value.c_str()); }

// A window that did not answer: reported, then the probe ends with status 3.
struct Busy {
  std::string what;
};

std::wstring Text(HWND hwnd, const char* what) {
  wchar_t buffer[512] = {};
  DWORD_PTR copied = 0;
  // WM_GETTEXT works across processes, also for edit controls; a window whose
  // thread does not answer in time is reported instead of waited for.
  if (hwnd != nullptr && SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer),
                                             SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, kAnswerWithinMs, &copied) == 0) {
    throw Busy{what};
  }
  return buffer;
}

int Dialog(const std::wstring& caption) {
  const HWND dialog = FindWindowW(L"#32770", caption.c_str());
  if (dialog == nullptr) return 1;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(GetWindowLongW(dialog, GWL_STYLE)));
  Print("style", hex);
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(GetWindowLongW(dialog, GWL_EXSTYLE)));
  Print("exstyle", hex);

  const HWND button = GetDlgItem(dialog, IDOK);
  Print("button", Utf8(Text(button, "the button")));
  Print("button_enabled", IsWindowEnabled(button) ? "1" : "0");
  Print("system", Utf8(Text(GetDlgItem(dialog, 1002), "the system time field")));
  Print("world", Utf8(Text(GetDlgItem(dialog, 1003), "the world time field")));
  Print("difference", Utf8(Text(GetDlgItem(dialog, 1005), "the difference field")));

  // Mirrored: the fields sit left of the dialog's middle, the link and banner span it.
  RECT window, field;
  GetWindowRect(dialog, &window);
  GetWindowRect(GetDlgItem(dialog, 1002), &field);
  Print("field_left_of_middle", (field.left + field.right) / 2 < (window.left + window.right) / 2 ? "1" : "0");

  RECT link;
  GetWindowRect(GetDlgItem(dialog, 1006), &link);
  Print("link_center",
        std::to_string((link.left + link.right) / 2) + " " + std::to_string((link.top + link.bottom) / 2));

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
  Print("text", Utf8(Text(GetDlgItem(box, 0xFFFF), "the box's text")));
  const HWND owner = GetWindow(box, GW_OWNER);
  Print("owner", owner != nullptr ? Utf8(Text(owner, "the box's owner")) : std::string());
  Print("foreground", GetForegroundWindow() == box ? "1" : "0");
  return 0;
}

int Foreground() {
  const HWND window = GetForegroundWindow();
  if (window == nullptr) return 1;
  Print("title", Utf8(Text(window, "the foreground window")));
  return 0;
}

BOOL CALLBACK ListOne(HWND window, LPARAM) {
  wchar_t className[128] = {};
  GetClassNameW(window, className, 128);
  wchar_t title[256] = {};
  DWORD_PTR copied = 0;
  const bool answered = SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(title),
                                            SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, kAnswerWithinMs, &copied) != 0;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char line[64];
  std::snprintf(line, sizeof line, "%p class=", static_cast<void*>(window));
  std::printf("window=%s%s title=%s pid=%lu visible=%d hung=%d\n", line, Utf8(className).c_str(),
              answered ? Utf8(title).c_str() : "(no answer)", static_cast<unsigned long>(process),
              IsWindowVisible(window) ? 1 : 0, answered ? 0 : 1);
  return TRUE;
}

int Windows() {
  EnumWindows(&ListOne, 0);
  return 0;
}

int Calendar() {
  DWORD calendar = 0;
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_ICALENDARTYPE | LOCALE_RETURN_NUMBER,
                      reinterpret_cast<LPWSTR>(&calendar), sizeof calendar / sizeof(wchar_t)) <= 0) {
    return 1;
  }
  Print("calendar", std::to_string(calendar));
  DWORD yearMax = 0;
  if (GetCalendarInfoEx(LOCALE_NAME_USER_DEFAULT, calendar, nullptr, CAL_ITWODIGITYEARMAX | CAL_RETURN_NUMBER, nullptr,
                        0, &yearMax) <= 0) {
    return 1;
  }
  Print("two_digit_year_max", std::to_string(yearMax));
  return 0;
}

int Environment(const std::wstring& name) {
  std::wstring value(32767, L'\0');
  const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) return 1;
  value.resize(length);
  Print(Utf8(name).c_str(), Utf8(value));
  return 0;
}

int Processes() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    Print("process", std::to_string(entry.th32ProcessID) + " " + std::to_string(entry.th32ParentProcessID) + " " +
                         Utf8(entry.szExeFile));
  }
  CloseHandle(snapshot);
  return 0;
}

int Hold() {
  // A (hidden) top-level window ties this process to the desktop, which Wine
  // starts for it before the window exists.
  CreateWindowExW(0, L"STATIC", L"probe-hold", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  std::printf("held\n");
  std::fflush(stdout);
  // Answers what is sent to its window, so that nobody waits on a hung one.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  int status = 2;
  try {
    if (mode == L"dialog" && argc == 3) status = Dialog(argv[2]);
    if (mode == L"box" && argc == 3) status = Box(argv[2]);
    if (mode == L"foreground" && argc == 2) status = Foreground();
    if (mode == L"windows" && argc == 2) status = Windows();
    if (mode == L"hold" && argc == 2) status = Hold();
    if (mode == L"calendar" && argc == 2) status = Calendar();
    if (mode == L"environment" && argc == 3) status = Environment(argv[2]);
    if (mode == L"processes" && argc == 2) status = Processes();
  } catch (const Busy& busy) {
    Print("busy", busy.what);
    status = 3;
  }
  std::fflush(stdout);
  return status;
}
