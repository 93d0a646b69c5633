#include "clock_update.h"

#include <algorithm>
#include <charconv>

#include "command_lines.h"

namespace {

using namespace command_lines;

// The right time at the monotonic reading `monotonic`: the service's time plus
// the monotonic time elapsed since it stamped its answer. False when it leaves
// the range of EpochMs.
bool CorrectedAt(const TimeAnchor& anchor, std::int64_t monotonic, EpochMs& corrected) {
  std::int64_t elapsed = 0;
  return !__builtin_sub_overflow(monotonic, anchor.monotonicMs, &elapsed) &&
         !__builtin_add_overflow(anchor.referenceMs, elapsed, &corrected);
}

// The whole second at or before `ms`, also before 1970.
EpochMs FloorSecond(EpochMs ms) { return ms - ((ms % 1000) + 1000) % 1000; }
// The whole second at or after `ms`.
EpochMs CeilSecond(EpochMs ms) {
  const EpochMs floor = FloorSecond(ms);
  return floor == ms ? ms : floor + 1000;
}

// Instants this far from 1970 are handled; the arithmetic below never nears
// the ends of EpochMs (a year the date can name lies well inside).
constexpr EpochMs FAR_MS = EpochMs{1000} * 86400 * 366 * 1000;
bool Near(EpochMs ms) { return ms > -FAR_MS && ms < FAR_MS; }

// The local year of `instant` in the interpreter's zone, 0 when unreadable.
int LocalYear(PressDriver& driver, EpochMs instant) {
  const std::string text = driver.LocalText(instant, "%Y");
  int year = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), year);
  return ec == std::errc() && end == text.data() + text.size() && text.size() == 4 ? year : 0;
}

// How long after `instant` its local day ends, when that is within
// MIDNIGHT_GUARD_MS; 0 when it is not (or the day cannot be read).
std::int64_t DayEndsWithin(PressDriver& driver, EpochMs instant) {
  if (!Near(instant)) return 0;
  const std::string day = driver.LocalText(instant, "%Y%m%d");
  // Days change on whole seconds.
  for (EpochMs second = FloorSecond(instant) + 1000; second <= instant + MIDNIGHT_GUARD_MS; second += 1000) {
    if (driver.LocalText(second, "%Y%m%d") != day) return second - instant;
  }
  return 0;
}

// A command line as a reason names it.
std::string Quoted(const std::string& line) { return "'" + line + "'"; }

// The reason of a step the driver carried out and that failed.
std::string StepFailed(const std::string& what, const StepOutcome& outcome) {
  std::string reason = what;
  if (outcome.status == -1) {
    reason += " could not be started";
  } else {
    reason += " failed with exit status " + std::to_string(outcome.status);
  }
  if (!outcome.message.empty()) reason += ": " + outcome.message;
  return reason;
}

// The time line's second and the monotonic moment at which it begins.
struct TimeLinePlan {
  EpochMs secondMs = 0;
  std::int64_t monotonicMs = 0;
};

// The first whole second at least `leadMs` after the right time at the
// monotonic reading `monotonic`, which gives `corrected`.
TimeLinePlan PlanAt(EpochMs corrected, std::int64_t monotonic, std::int64_t leadMs) {
  const EpochMs second = CeilSecond(corrected + leadMs);
  return {second, monotonic + (second - corrected)};
}

// Why the interpreter cannot be given `second`, empty when it can: a year
// outside its two-digit window, or a local time it would read as another
// instant.
std::string Unnameable(PressDriver& driver, EpochMs second, int lastYear) {
  const int year = LocalYear(driver, second);
  if (year <= lastYear - 100 || year > lastYear) {
    return "the date " + driver.LocalText(second, "%Y-%m-%d") + " lies outside " + std::to_string(lastYear - 99) + "-" +
           std::to_string(lastYear) + ", the years the interpreter's two-digit year can name";
  }
  const EpochMs read = driver.InterpretedInstant(second);
  if (read != second) {
    const std::int64_t off = (read - second) / 1000;
    return "the local time " + driver.LocalText(second, "%Y-%m-%d %H:%M:%S") +
           " names two instants in the repeated hour of a daylight-saving change; the interpreter would set the other "
           "one (" +
           (off > 0 ? "+" : "") + std::to_string(off) + " s), so no line was run";
  }
  return {};
}

// The date and time lines of one press, from the authorisation to the time
// line; the reason of a failure, empty on success.
std::string SetDateAndTime(DialogOps& dialog, const TimeAnchor& anchor, PressDriver& driver) {
  // Any prompt comes first, so that its duration cannot make the time stale.
  StepOutcome granted;
  dialog.WaitServingWindow([&](std::stop_token stop) {
    granted = driver.Authorize(std::move(stop));
    return granted.status == 0;
  });
  if (granted.status != 0) {
    return "authorisation: " + (granted.message.empty() ? "not granted" : granted.message);
  }
  const DateFormat dateFormat = driver.InterpreterDateFormat();
  const int lastYear = driver.LastTwoDigitYear();
  const auto localText = [&driver](EpochMs instant, const std::string& pattern) {
    return driver.LocalText(instant, pattern);
  };

  // One reading of both clocks, away from either's midnight: a midnight within
  // the guard is waited for (three times at most: the computer's clock may be
  // stepped meanwhile), the window serving.
  std::int64_t monotonic = 0;
  EpochMs corrected = 0;
  EpochMs computer = 0;
  for (int round = 0;; ++round) {
    monotonic = driver.MonotonicMs();
    computer = driver.SystemNowMs();
    if (!CorrectedAt(anchor, monotonic, corrected) || !Near(corrected) || !Near(computer)) {
      return "the right time is out of range";
    }
    const std::int64_t wait = std::max(DayEndsWithin(driver, corrected), DayEndsWithin(driver, computer));
    if (wait == 0) break;
    if (round == 2) return "the computer's clock kept reaching a midnight";
    dialog.WaitServingWindow([&](std::stop_token) {
      driver.WaitUntil(monotonic + wait);
      return true;
    });
  }

  TimeLinePlan plan = PlanAt(corrected, monotonic, TIME_LINE_LEAD_MS);
  if (std::string reason = Unnameable(driver, plan.secondMs, lastYear); !reason.empty()) return reason;
  const std::string dateText = DateText(plan.secondMs, dateFormat, localText);
  const std::string dateLine = std::string(DATE_PREFIX) + dateText;

  const std::int64_t dateIssued = driver.MonotonicMs();
  const StepOutcome date = driver.RunAt(dateLine, dateIssued);
  if (date.status != 0) return StepFailed(Quoted(dateLine), date);

  // A date line slower than the lead leaves too little time before the
  // planned second: the next second the interpreter can still meet, as long
  // as it keeps the date line's date and the computer's own time of day
  // (which the date line keeps running) reaches no midnight before it.
  const std::int64_t startup = std::clamp<std::int64_t>(date.atMs - dateIssued, 0, MIDNIGHT_GUARD_MS);
  const std::int64_t now = driver.MonotonicMs();
  if (now + startup + TIME_LINE_READY_MS > plan.monotonicMs) {
    EpochMs fresh = 0;
    if (!CorrectedAt(anchor, now, fresh)) return "the right time is out of range";
    plan = PlanAt(fresh, now, startup + TIME_LINE_READY_MS);
    const EpochMs computerAtLine = computer + (plan.monotonicMs - monotonic) + TIME_LINE_LEAD_MS;
    if (DateText(plan.secondMs, dateFormat, localText) != dateText ||
        driver.LocalText(computer, "%Y%m%d") != driver.LocalText(computerAtLine, "%Y%m%d")) {
      return Quoted(dateLine) + " took " + std::to_string(now - dateIssued) +
             " ms: no second of its date was left for the time line";
    }
    if (std::string reason = Unnameable(driver, plan.secondMs, lastYear); !reason.empty()) return reason;
  }

  const std::string timeLine = std::string(TIME_PREFIX) + driver.LocalText(plan.secondMs, TIME_PATTERN);
  StepOutcome time;
  // The wait for its second (a second or so) keeps the window painting; the
  // close box does not cut it short.
  dialog.WaitServingWindow([&](std::stop_token) {
    time = driver.RunAt(timeLine, plan.monotonicMs);
    return true;
  });
  if (time.status != 0) return StepFailed(Quoted(timeLine), time);
  return {};
}

void Pause(PressDriver& driver) { driver.WaitUntil(driver.MonotonicMs() + APPLY_PAUSE_MS); }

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

std::string PressFailureLine(const std::string& reason) { return "tempovar: the clock was not set: " + reason; }

void UpdateSystemClock(DialogOps& dialog, const TimeAnchor& anchor, PressDriver& driver) {
  std::string reason = SetDateAndTime(dialog, anchor, driver);
  // Exactly once per press, after the last date or time line that ran.
  Pause(driver);
  if (reason.empty()) {
    const std::string zoneLine = ZoneLine(TIME_ZONE_ID);
    const StepOutcome zone = driver.RunAt(zoneLine, driver.MonotonicMs());
    if (zone.status != 0) reason = StepFailed(Quoted(zoneLine), zone);
  }
  driver.EndPress();
  if (!reason.empty()) {
    driver.Report(PressFailureLine(reason));
    dialog.ShowMessageBox(MSG_APPLY_FAILED, MessageIcon::Error);
    return;
  }
  dialog.ShowMessageBox(MSG_APPLY_SUCCEEDED, MessageIcon::Information);
  dialog.OnOK();
}
