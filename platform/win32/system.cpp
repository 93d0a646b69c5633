#include "system.h"

#include <windows.h>

#include <cwchar>
#include <iterator>

#include "date_format.h"
#include "system_win32.h"
#include "time_text.h"

namespace {

// One value of the user's regional settings (empty when unreadable).
std::u16string LocaleText(LCTYPE type) {
  wchar_t buffer[80] = {};
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, static_cast<int>(std::size(buffer))) <= 0) return {};
  return std::u16string(buffer, buffer + wcslen(buffer));
}

std::wstring Wide(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// `program` made, with the command line `name /c LINE`, its main thread held;
// false when it cannot start.
bool CreateHeld(const std::wstring& program, const std::wstring& name, const std::wstring& line,
                PROCESS_INFORMATION& process) {
  std::wstring commandLine = name + L" /c " + line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                          nullptr, &startup, &process) != 0;
}

// The command interpreter as the C run-time's system() runs it: the program
// that COMSPEC names, else (unset, or not found) cmd.exe, from the system
// directory; with the command line `INTERPRETER /c LINE`, unquoted. It is made
// first, and let go at `releaseAt` (MonotonicMs). Gives its exit status, or -1
// when no interpreter starts; `startup` receives the time from its release to
// its end (its beginning is not seen from here).
int RunInterpreter(const std::string& line, std::int64_t releaseAt, std::int64_t& startup) {
  const std::wstring wideLine = Wide(line);
  PROCESS_INFORMATION process{};
  bool made = false;
  wchar_t comspec[MAX_PATH + 1];
  const DWORD length = ::GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) {
    const std::wstring program(comspec, length);
    made = CreateHeld(program, program, wideLine, process);
    const DWORD error = made ? ERROR_SUCCESS : ::GetLastError();
    if (!made && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_ACCESS_DENIED) {
      return -1;
    }
  }
  if (!made) {
    wchar_t directory[MAX_PATH];
    const UINT size = ::GetSystemDirectoryW(directory, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) return -1;
    made = CreateHeld(std::wstring(directory, size) + L"\\cmd.exe", L"cmd.exe", wideLine, process);
    if (!made) return -1;
  }
  SleepUntilMonotonic(releaseAt);
  const std::int64_t releasedAt = MonotonicMs();
  const bool released = ::ResumeThread(process.hThread) != static_cast<DWORD>(-1);
  ::CloseHandle(process.hThread);
  if (!released) {
    ::TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    ::CloseHandle(process.hProcess);
    return -1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  startup = MonotonicMs() - releasedAt;
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.hProcess, &status)) status = static_cast<DWORD>(-1);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

}  // namespace

// The interpreter is found again at each command, as the C run-time does.
platform::CommandRoute platform::DecideRoute() { return {}; }

int platform::system(const std::string& commandLine) {
  std::int64_t startup = 0;
  return RunInterpreter(commandLine, MonotonicMs(), startup);
}

// The moment the interpreter began is not seen from here: the moment it ended.
int platform::system(const CommandRoute&, const std::string& commandLine, std::int64_t* startedAt) {
  const int status = system(commandLine);
  if (startedAt != nullptr) *startedAt = MonotonicMs();
  return status;
}

int platform::systemAt(const CommandRoute&, const std::string& commandLine, std::int64_t releaseAt,
                       std::int64_t& startup) {
  return RunInterpreter(commandLine, releaseAt, startup);
}

// The program asks for administrator rights when it starts (its manifest).
bool platform::AuthorizeCommands(const CommandRoute&, std::stop_token) { return true; }

std::string platform::InterpreterTimeText(EpochMs instant, const std::string& pattern) {
  return FormatEpochMs(instant, pattern);
}
std::string platform::InterpreterTimeText(const CommandRoute&, EpochMs instant, const std::string& pattern) {
  return FormatEpochMs(instant, pattern);
}

DateFormat platform::InterpreterDateFormat() {
  return DateFormatFromLocale(LocaleText(LOCALE_SSHORTDATE), LocaleText(LOCALE_IDATE), LocaleText(LOCALE_SDATE));
}

int platform::InterpreterLastTwoDigitYear() {
  DWORD calendar = 0;
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_ICALENDARTYPE | LOCALE_RETURN_NUMBER,
                        reinterpret_cast<LPWSTR>(&calendar), sizeof calendar / sizeof(wchar_t)) <= 0) {
    calendar = 0;
  }
  return LastTwoDigitYearOfCalendar(calendar, [](unsigned id) -> unsigned {
    DWORD year = 0;
    return ::GetCalendarInfoEx(LOCALE_NAME_USER_DEFAULT, id, nullptr, CAL_ITWODIGITYEARMAX | CAL_RETURN_NUMBER, nullptr,
                               0, &year) > 0
               ? year
               : 0;
  });
}
