#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "command_lines.h"
#include "dialog_ops.h"
#include "epoch_ms.h"
#include "time_anchor.h"
#include "time_text.h"

inline constexpr const char* TIME_ZONE_ID = "Iran Standard Time";
inline constexpr int APPLY_PAUSE_MS = 1000;
inline constexpr const char16_t* MSG_APPLY_SUCCEEDED = u"تاریخ و ساعت سیستم شما با موفقیت تنظیم شد.";
inline constexpr const char16_t* MSG_APPLY_FAILED =
    u"متاسفانه نتوانستیم تاریخ سیستم شما را تنظیم کنیم. لطفا به پشتیبانی پیام دهید.";

// How the command interpreter reads the date command's argument: the order of
// day, month and two-digit year, and what stands between them.
struct DateFormat {
  enum class Order { MonthDayYear, DayMonthYear, YearMonthDay };
  Order order = Order::MonthDayYear;
  std::string separator = "/";
  bool operator==(const DateFormat&) const = default;
};

// What the clock update needs of the platform.
struct ClockUpdatePlatform {
  // Called first in each press: fixes the way the press's command lines go
  // (the interpreter, elevated or not), which the operations below then keep.
  std::function<void()> beginPress = [] {};
  // Obtains, before the clock is read, the rights the commands will need, so
  // that no prompt can delay them; false when refused, cancelled or not
  // answered in time. Gives false soon once `stop` is requested (the window
  // asks for that; the clock update itself never does).
  std::function<bool(std::stop_token stop)> authorize = [](std::stop_token) { return true; };
  std::function<std::int64_t()> monotonicNow = MonotonicMs;
  // `instant` as local time through a strftime pattern, in the zone in which
  // the command interpreter will read the lines.
  std::function<std::string(EpochMs instant, const std::string& pattern)> format = FormatEpochMs;
  // The date order and separator the interpreter expects, read at each press.
  std::function<DateFormat()> dateFormat = [] { return DateFormat{}; };
  // The last of the hundred years in which the interpreter reads the date's
  // two-digit year, read at each press: a date outside them is never set.
  std::function<int()> lastTwoDigitYear = [] { return command_lines::LAST_YEAR; };
  std::function<int(const std::string& commandLine)> system;  // exit status, 0 = success
  // As `system`, and gives in `startedAt` the moment (of monotonicNow's clock)
  // at which the interpreter that carries the line out began, after any
  // elevation. Unset: `system`, and the moment it returned.
  std::function<int(const std::string& commandLine, std::int64_t& startedAt)> systemStarted;
  // Where the platform can make the interpreter ready ahead and let it go at
  // a chosen moment: as `system`, but whatever creating the interpreter costs
  // falls before `releaseAt` (of monotonicNow's clock; at once when it has
  // passed), when it is let go. `startupMs` receives the time from that moment
  // until the interpreter began (until it ended, where its beginning is not
  // seen). Unset: `systemStarted` for the date line, and `waitUntil` then
  // `system` for the time line.
  std::function<int(const std::string& commandLine, std::int64_t releaseAt, std::int64_t& startupMs)> systemAt;
  std::function<void(int ms)> sleep;
  // Returns once monotonicNow() has reached `monotonicMs` (at once when it
  // has already). Unset: `sleep` for the milliseconds left.
  std::function<void(std::int64_t monotonicMs)> waitUntil;
};

// The date command's argument for `instant`: two digits each of month, day and
// year (the year without its century) in `format`'s order and separator;
// month/day/year with "/" is exactly strftime's "%x" in the "C" locale.
std::string DateText(EpochMs instant, const DateFormat& format,
                     const std::function<std::string(EpochMs, const std::string&)>& formatTime);

// Runs `tzutil /s "<zoneId>"`; true when its exit status is 0.
bool SetTimeZoneById(std::string zoneId, const std::function<int(const std::string&)>& system);

// The second the time command names and the monotonic moment at which to
// start it, so that the interpreter, `startupMs` after the start, runs the
// line as that second begins on the corrected clock. `correctedMs` is the
// corrected instant at `monotonicMs`. The start lies within a second after
// `monotonicMs`.
struct TimeLineStart {
  EpochMs secondMs = 0;          // a whole second
  std::int64_t monotonicMs = 0;  // when to run the line
  bool operator==(const TimeLineStart&) const = default;
};
TimeLineStart PlanTimeLine(EpochMs correctedMs, std::int64_t monotonicMs, std::int64_t startupMs);

// The apply button's click: obtains the rights first, then sets the date to
// the right time now (anchor.referenceMs plus the monotonic time elapsed since
// the measurement), and the time so that the interpreter runs it as the
// second it names begins (its start-up measured on the date command), pauses,
// switches the zone, and reports the outcome; on success the dialog ends with
// IDOK.
void UpdateSystemClock(DialogOps& dialog, const TimeAnchor& anchor, const ClockUpdatePlatform& platform);
