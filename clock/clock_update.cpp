#include "clock_update.h"

#include <charconv>

#include "command_lines.h"

namespace {

using namespace command_lines;

// The date text carries only two digits of the year, which the date command
// reads as one of the hundred years up to the interpreter's last one.
bool DateTextNamesYear(EpochMs instant, const ClockUpdatePlatform& platform) {
  const std::string text = platform.format(instant, "%Y");
  int year = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), year);
  const int lastYear = platform.lastTwoDigitYear();
  return ec == std::errc() && end == text.data() + text.size() && text.size() == 4 && year > lastYear - 100 &&
         year <= lastYear;
}

// The right time now: the service's time plus the monotonic time elapsed since
// the measurement. False when it leaves the range of EpochMs.
bool CorrectedInstant(const TimeAnchor& anchor, const ClockUpdatePlatform& platform, EpochMs& corrected) {
  std::int64_t elapsed = 0;
  return !__builtin_sub_overflow(platform.monotonicNow(), anchor.monotonicMs, &elapsed) &&
         !__builtin_add_overflow(anchor.referenceMs, elapsed, &corrected);
}

// Runs the date and time commands; false as soon as one fails. Pauses exactly
// once, after the last command that ran.
bool SetDateAndTime(const TimeAnchor& anchor, const ClockUpdatePlatform& platform) {
  // Any prompt comes first, so that its duration cannot make the time stale.
  if (!platform.authorize(std::stop_token())) {
    platform.sleep(APPLY_PAUSE_MS);
    return false;
  }
  // The one clock reading of the press.
  EpochMs corrected = 0;
  if (!CorrectedInstant(anchor, platform, corrected) || !DateTextNamesYear(corrected, platform)) {
    platform.sleep(APPLY_PAUSE_MS);
    return false;
  }
  const std::string dateText = DateText(corrected, platform.dateFormat(), platform.format);
  if (platform.system(std::string(DATE_PREFIX) + dateText) != 0) {
    platform.sleep(APPLY_PAUSE_MS);
    return false;
  }
  // Formatted only now, but from the same instant as the date text.
  const std::string timeText = platform.format(corrected, TIME_PATTERN);
  const bool timeSet = platform.system(std::string(TIME_PREFIX) + timeText) == 0;
  platform.sleep(APPLY_PAUSE_MS);
  return timeSet;
}

}  // namespace

std::string DateText(EpochMs instant, const DateFormat& format,
                     const std::function<std::string(EpochMs, const std::string&)>& formatTime) {
  // The separator is literal text in the pattern.
  std::string s;
  for (const char c : format.separator) s += c == '%' ? std::string("%%") : std::string(1, c);
  switch (format.order) {
    case DateFormat::Order::MonthDayYear:
      return s == "/" ? formatTime(instant, DATE_PATTERN) : formatTime(instant, "%m" + s + "%d" + s + "%y");
    case DateFormat::Order::DayMonthYear:
      return formatTime(instant, "%d" + s + "%m" + s + "%y");
    case DateFormat::Order::YearMonthDay:
      return formatTime(instant, "%y" + s + "%m" + s + "%d");
  }
  return {};
}

bool SetTimeZoneById(std::string zoneId, const std::function<int(const std::string&)>& system) {
  return system(ZoneLine(zoneId)) == 0;
}

void UpdateSystemClock(DialogOps& dialog, const TimeAnchor& anchor, const ClockUpdatePlatform& platform) {
  if (SetDateAndTime(anchor, platform) && SetTimeZoneById(TIME_ZONE_ID, platform.system)) {
    dialog.ShowMessageBox(MSG_APPLY_SUCCEEDED, MessageIcon::Information);
    dialog.OnOK();
    return;
  }
  dialog.ShowMessageBox(MSG_APPLY_FAILED, MessageIcon::Error);
}
