#include "clock_update.h"

#include <algorithm>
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

// The right time at the monotonic reading `monotonic`: the service's time plus
// the monotonic time elapsed since it stamped its answer. False when it leaves
// the range of EpochMs.
bool CorrectedAt(const TimeAnchor& anchor, std::int64_t monotonic, EpochMs& corrected) {
  std::int64_t elapsed = 0;
  return !__builtin_sub_overflow(monotonic, anchor.monotonicMs, &elapsed) &&
         !__builtin_add_overflow(anchor.referenceMs, elapsed, &corrected);
}

// The right time now.
bool CorrectedInstant(const TimeAnchor& anchor, const ClockUpdatePlatform& platform, EpochMs& corrected) {
  return CorrectedAt(anchor, platform.monotonicNow(), corrected);
}

// The whole second at or before `ms`, also before 1970.
EpochMs FloorSecond(EpochMs ms) { return ms - ((ms % 1000) + 1000) % 1000; }

// Runs `line` at once and gives how long its interpreter took to begin.
int RunTimed(const ClockUpdatePlatform& platform, const std::string& line, std::int64_t& startup) {
  const std::int64_t issued = platform.monotonicNow();
  if (platform.systemAt) return platform.systemAt(line, issued, startup);
  std::int64_t startedAt = issued;
  int status = 0;
  if (platform.systemStarted) {
    status = platform.systemStarted(line, startedAt);
  } else {
    status = platform.system(line);
    startedAt = platform.monotonicNow();
  }
  startup = startedAt - issued;
  return status;
}

void WaitUntil(const ClockUpdatePlatform& platform, std::int64_t monotonicMs) {
  if (platform.waitUntil) {
    platform.waitUntil(monotonicMs);
    return;
  }
  const std::int64_t left = monotonicMs - platform.monotonicNow();
  if (left > 0) platform.sleep(static_cast<int>(left));
}

// The longest start-up that the time line is planned around; beyond it the
// arithmetic is kept far from the ends of EpochMs.
constexpr std::int64_t MAX_STARTUP_MS = std::int64_t{24} * 3600 * 1000;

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
  const DateFormat dateFormat = platform.dateFormat();
  const std::string dateText = DateText(corrected, dateFormat, platform.format);
  // The date command goes the way the time command will: how long its
  // interpreter took to begin is the start-up the time line is planned around.
  std::int64_t dateStartup = 0;
  if (RunTimed(platform, std::string(DATE_PREFIX) + dateText, dateStartup) != 0) {
    platform.sleep(APPLY_PAUSE_MS);
    return false;
  }
  const std::int64_t startup = std::clamp<std::int64_t>(dateStartup, 0, MAX_STARTUP_MS);

  // The time line, from a fresh reading once the date command has returned:
  // the next second that the interpreter can begin on time. Should that
  // second fall on another day than the date line named (a press just before
  // midnight), the line names the date line's own instant, at once.
  const std::int64_t monotonic = platform.monotonicNow();
  TimeLineStart start{FloorSecond(corrected), monotonic};
  EpochMs fresh = 0;
  EpochMs latest = 0;  // PlanTimeLine's arithmetic stays within EpochMs
  if (CorrectedAt(anchor, monotonic, fresh) && !__builtin_add_overflow(fresh, startup + 1000, &latest)) {
    const TimeLineStart planned = PlanTimeLine(fresh, monotonic, startup);
    if (DateText(planned.secondMs, dateFormat, platform.format) == dateText) start = planned;
  }
  const std::string timeLine = std::string(TIME_PREFIX) + platform.format(start.secondMs, TIME_PATTERN);
  bool timeSet = false;
  if (platform.systemAt) {
    std::int64_t timeStartup = 0;
    timeSet = platform.systemAt(timeLine, start.monotonicMs, timeStartup) == 0;
  } else {
    if (start.monotonicMs > monotonic) WaitUntil(platform, start.monotonicMs);
    timeSet = platform.system(timeLine) == 0;
  }
  platform.sleep(APPLY_PAUSE_MS);
  return timeSet;
}

}  // namespace

TimeLineStart PlanTimeLine(EpochMs correctedMs, std::int64_t monotonicMs, std::int64_t startupMs) {
  // The corrected instant at which a line started now would run.
  const EpochMs runsAt = correctedMs + startupMs;
  EpochMs second = FloorSecond(runsAt);
  if (second < runsAt) second += 1000;
  return {second, monotonicMs + (second - runsAt)};
}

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
  if (platform.beginPress) platform.beginPress();
  if (SetDateAndTime(anchor, platform) && SetTimeZoneById(TIME_ZONE_ID, platform.system)) {
    dialog.ShowMessageBox(MSG_APPLY_SUCCEEDED, MessageIcon::Information);
    dialog.OnOK();
    return;
  }
  dialog.ShowMessageBox(MSG_APPLY_FAILED, MessageIcon::Error);
}
