#include "system.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "date_format.h"
#include "time_text.h"

namespace {

// One value of the user's regional settings (empty when unreadable).
std::u16string LocaleText(LCTYPE type) {
  wchar_t buffer[80] = {};
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, static_cast<int>(std::size(buffer))) <= 0) return {};
  return std::u16string(buffer, buffer + wcslen(buffer));
}

}  // namespace

// The C run-time finds the interpreter itself, at each command.
platform::CommandRoute platform::DecideRoute() { return {}; }

// The C run-time's own: COMSPEC /c LINE, or -1 when no interpreter starts.
int platform::system(const std::string& commandLine) { return std::system(commandLine.c_str()); }

// The moment the interpreter began is not seen from here: the moment it ended.
int platform::system(const CommandRoute&, const std::string& commandLine, std::int64_t* startedAt) {
  const int status = system(commandLine);
  if (startedAt != nullptr) *startedAt = MonotonicMs();
  return status;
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
