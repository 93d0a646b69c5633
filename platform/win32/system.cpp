#include "system.h"

#include <windows.h>

#include <cwchar>
#include <iterator>
#include <vector>

#include "date_format.h"
#include "interpreter_path.h"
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

// `program` started with the command line `name /c LINE`, `flags` and, when
// not null, the attributes `attributes`; false when it cannot start.
bool Create(const std::wstring& program, const std::wstring& name, const std::wstring& line, DWORD flags,
            LPPROC_THREAD_ATTRIBUTE_LIST attributes, PROCESS_INFORMATION& process) {
  std::wstring commandLine = name + L" /c " + line;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = attributes != nullptr ? sizeof startup : sizeof startup.StartupInfo;
  startup.lpAttributeList = attributes;
  if (attributes != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  return ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &process) != 0;
}

// The machine-wide environment's ComSpec, which only an administrator can set,
// with its %SystemRoot% taken from the system itself (MachineInterpreterPath);
// empty when it is not set or not usable.
std::wstring MachineComSpec() {
  wchar_t value[MAX_PATH + 1];
  DWORD bytes = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                     L"ComSpec", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                     &bytes) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t root[MAX_PATH];
  const UINT rootLength = ::GetSystemWindowsDirectoryW(root, MAX_PATH);
  if (rootLength == 0 || rootLength >= MAX_PATH) return {};
  const std::u16string path =
      MachineInterpreterPath(std::u16string(value, value + wcslen(value)), std::u16string(root, root + rootLength));
  return std::wstring(path.begin(), path.end());
}

// The command interpreter, started with the command line `INTERPRETER /c LINE`
// (unquoted, as the C run-time's system() has it), `flags` and `attributes`
// (may be null): the program that the machine-wide ComSpec names, else (unset,
// unusable or not found) cmd.exe from the system directory. Never the ComSpec of this process's
// environment, nor of the user's (HKCU\Environment): any program of the user
// can set those, and this program runs elevated. False when none starts.
bool StartInterpreter(const std::wstring& line, DWORD flags, LPPROC_THREAD_ATTRIBUTE_LIST attributes,
                      PROCESS_INFORMATION& process) {
  const std::wstring comspec = MachineComSpec();
  if (!comspec.empty()) {
    if (Create(comspec, comspec, line, flags, attributes, process)) return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_ACCESS_DENIED) return false;
  }
  wchar_t directory[MAX_PATH];
  const UINT size = ::GetSystemDirectoryW(directory, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return false;
  return Create(std::wstring(directory, size) + L"\\cmd.exe", L"cmd.exe", line, flags, attributes, process);
}

// A job that ends every process in it when its last handle is closed: the one
// this program holds, closed by Windows when the program ends, however it
// ends (returning, TerminateProcess, a crash). Null when none can be made.
HANDLE KillOnCloseJob() {
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);  // its handle is not inherited
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Process attributes that make a process in `job` from its very start, so
// that it is never outside it (Windows 10 and later); null where Windows has
// no such attribute, or `job` is null.
class InJobAttributes {
 public:
  explicit InJobAttributes(HANDLE job) : job_(job) {
    if (job_ == nullptr) return;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  InJobAttributes(const InJobAttributes&) = delete;
  InJobAttributes& operator=(const InJobAttributes&) = delete;
  ~InJobAttributes() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  HANDLE job_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Waits for the started interpreter, whose main thread handle is closed, and
// gives its exit status; `startup` receives the time from `releasedAt` to its end.
int Finish(PROCESS_INFORMATION& process, std::int64_t releasedAt, std::int64_t& startup) {
  ::WaitForSingleObject(process.hProcess, INFINITE);
  startup = MonotonicMs() - releasedAt;
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.hProcess, &status)) status = static_cast<DWORD>(-1);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

// The interpreter for `line` (StartInterpreter), made with its main thread
// held, in `job`: from its start where Windows can, else put in it at once
// after (older Windows: a program that ended in between would leave it held).
// False when it cannot be made or put in `job` (then it is ended at once).
bool MakeHeldInJob(const std::wstring& line, HANDLE job, PROCESS_INFORMATION& process) {
  if (job == nullptr) return false;
  const InJobAttributes attributes(job);
  if (!StartInterpreter(line, CREATE_SUSPENDED, attributes.list(), process)) return false;
  if (attributes.list() != nullptr || ::AssignProcessToJobObject(job, process.hProcess)) return true;
  ::TerminateProcess(process.hProcess, static_cast<UINT>(-1));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return false;
}

// The command interpreter carrying out `line`, made first, held, and let go
// at `releaseAt` (MonotonicMs). It is held only in a job of its own that ends
// it with this program (KillOnCloseJob), so that it never outlives the
// program; where it cannot be (a job that allows no other), it is made at
// `releaseAt` instead. Gives its exit status, or -1 when no interpreter
// starts; `startup` receives the time from its release to its end (its
// beginning is not seen from here).
int RunInterpreter(const std::string& line, std::int64_t releaseAt, std::int64_t& startup) {
  const std::wstring wideLine = Wide(line);
  const HANDLE job = KillOnCloseJob();
  PROCESS_INFORMATION process{};
  int status = -1;
  if (MakeHeldInJob(wideLine, job, process)) {
    SleepUntilMonotonic(releaseAt);
    const std::int64_t releasedAt = MonotonicMs();
    const bool released = ::ResumeThread(process.hThread) != static_cast<DWORD>(-1);
    ::CloseHandle(process.hThread);
    if (released) {
      status = Finish(process, releasedAt, startup);
    } else {
      ::TerminateProcess(process.hProcess, static_cast<UINT>(-1));
      ::CloseHandle(process.hProcess);
    }
  } else {
    SleepUntilMonotonic(releaseAt);
    const std::int64_t releasedAt = MonotonicMs();
    if (StartInterpreter(wideLine, 0, nullptr, process)) {
      ::CloseHandle(process.hThread);
      status = Finish(process, releasedAt, startup);
    }
  }
  if (job != nullptr) ::CloseHandle(job);
  return status;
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
