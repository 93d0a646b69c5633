#include <windows.h>

#include <algorithm>
#include <ctime>

#include "clock_update.h"
#include "diagnostics.h"
#include "press_driver_real.h"
#include "system.h"
#include "system_win32.h"
#include "time_text.h"

namespace {

// 100-nanosecond intervals from 1601 to 1970.
constexpr std::int64_t EPOCH_1601_MS = 11644473600000;

SYSTEMTIME ToSystemTime(EpochMs ms) {
  const auto ticks = static_cast<std::uint64_t>((ms + EPOCH_1601_MS) * 10000);
  FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME time{};
  ::FileTimeToSystemTime(&file, &time);
  return time;
}

// The fields of `time` read as if they were UTC, in ms since 1970.
EpochMs FieldsMs(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!::SystemTimeToFileTime(&time, &file)) return 0;
  const std::uint64_t ticks = (static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return static_cast<EpochMs>(ticks / 10000) - EPOCH_1601_MS;
}

// The local time of `utcMs` under the zone's rules for its year.
bool Local(EpochMs utcMs, SYSTEMTIME& local) {
  const SYSTEMTIME utc = ToSystemTime(utcMs);
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID ||
      !::GetTimeZoneInformationForYear(utc.wYear, &dynamic, &zone)) {
    return false;
  }
  return ::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local) != 0;
}

// UTC minus local time at `utcMs` (the bias in force then, daylight saving's
// included), in ms; false when unreadable.
bool BiasAt(EpochMs utcMs, std::int64_t& biasMs) {
  SYSTEMTIME local{};
  if (!Local(utcMs, local)) return false;
  biasMs = utcMs - FieldsMs(local);
  return true;
}

class WindowsPressDriver final : public PressDriver {
 public:
  std::int64_t MonotonicMs() override { return ::MonotonicMs(); }
  EpochMs SystemNowMs() override { return NowEpochMs(); }
  void WaitUntil(std::int64_t monotonicMs) override { SleepUntilMonotonic(monotonicMs); }

  // The program asks for administrator rights when it starts (its manifest).
  StepOutcome Authorize(std::stop_token) override {
    _tzset();  // a zone changed while the window is open
    route_ = platform::DecideRoute();
    startupMs_ = 0;
    return {0, MonotonicMs(), {}};
  }

  // The interpreter is made ahead and let go as long before `atMs` as the
  // previous line took from its release to its end.
  StepOutcome RunAt(const std::string& commandLine, std::int64_t atMs) override {
    const std::int64_t releaseAt = std::max(atMs - startupMs_, MonotonicMs());
    std::int64_t startup = 0;
    const int status = platform::systemAt(route_, commandLine, releaseAt, startup);
    startupMs_ = std::clamp<std::int64_t>(startup, 0, 1000);
    return {status, releaseAt + startup, status == -1 ? "no command interpreter could be started" : std::string()};
  }

  void EndPress() override {}

  DateFormat InterpreterDateFormat() override { return platform::InterpreterDateFormat(); }
  int LastTwoDigitYear() override { return platform::InterpreterLastTwoDigitYear(); }

  std::string LocalText(EpochMs instant, const std::string& pattern) override {
    return platform::InterpreterTimeText(route_, instant, pattern);
  }

  // cmd's `time` sets the local time through SetLocalTime, which converts it
  // with the daylight-saving state in force at the moment of the call, not
  // that of the time it sets. At that moment the computer's clock runs on the
  // date the date line set (this second's) with the time of day it had,
  // converted with the state of that moment: its state is the one used.
  // Where the state could change before the time line, the answer is one
  // that never matches, and the press fails.
  EpochMs InterpretedInstant(EpochMs secondMs) override {
    SYSTEMTIME wall{};
    SYSTEMTIME computer{};
    std::int64_t biasNow = 0;
    const EpochMs now = NowEpochMs();
    if (!Local(secondMs, wall) || !Local(now, computer) || !BiasAt(now, biasNow)) return secondMs + 1;
    SYSTEMTIME afterDate = computer;
    afterDate.wYear = wall.wYear;
    afterDate.wMonth = wall.wMonth;
    afterDate.wDay = wall.wDay;
    const EpochMs dateSet = FieldsMs(afterDate) + biasNow;
    std::int64_t atDate = 0;
    std::int64_t atTime = 0;
    if (!BiasAt(dateSet, atDate) || !BiasAt(dateSet + MIDNIGHT_GUARD_MS, atTime) || atDate != atTime) {
      return secondMs + 1;
    }
    return FieldsMs(wall) + atTime;
  }

  void Report(const std::string& line) override { platform::WriteDiagnostic(line); }

 private:
  platform::CommandRoute route_ = platform::DecideRoute();
  std::int64_t startupMs_ = 0;  // from the release to the end of the last line
};

}  // namespace

std::unique_ptr<PressDriver> MakePressDriver() { return std::make_unique<WindowsPressDriver>(); }
