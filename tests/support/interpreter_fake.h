#pragma once

// A press driver on a simulated computer: its clock (UTC milliseconds), the
// monotonic clock beside it, and an interpreter that carries each line out
// with the rules of tempovar-cmd and of cmd.exe, in this process's zone (the
// tests set TZ; the zone line switches it):
// - `date D` sets the local calendar date and keeps the running local time of
//   day, its fraction too;
// - `time HH:MM:SS` sets the local time of day on the computer's current local
//   date, the fraction zero; in a repeated hour, the earlier instant;
// - `tzutil /s "Iran Standard Time"` switches the zone to Asia/Tehran.
// Each line runs at its RunAt moment (or `startupMs` after the call, when that
// is later), which moves both clocks; every step lands in the event log.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "clock_update.h"
#include "local_time.h"
#include "press_driver.h"
#include "recording_dialog.h"
#include "time_text.h"

namespace recording {

inline Event Ran(const std::string& line, std::int64_t at) { return {"run", line, u"", at}; }
inline Event Report(const std::string& line) { return {"report", line, u"", 0}; }
inline Event EndPress() { return {"end press", "", u"", 0}; }

class InterpreterFake final : public PressDriver {
 public:
  InterpreterFake(EventLog& log, EpochMs computerMs, std::int64_t monotonicMs = 5'000'000)
      : computerMs(computerMs), monotonicMs(monotonicMs), log_(log) {}

  // The simulated clocks.
  EpochMs computerMs;
  std::int64_t monotonicMs;
  // Time passes: both clocks move.
  void Advance(std::int64_t ms) {
    computerMs += ms;
    monotonicMs += ms;
  }

  // What the test scripts.
  std::deque<int> statuses;          // each line's exit status in turn; 0 once empty
  std::deque<std::string> messages;  // the message of each failing line in turn
  StepOutcome authorization{0, 0, {}};
  std::int64_t authorizeTakesMs = 0;
  std::int64_t startupMs = 0;    // from the call of RunAt until, at the earliest, the line runs
  std::int64_t lineTakesMs = 0;  // from the line's running to the interpreter's end
  DateFormat dateFormat;
  int lastYear = command_lines::LAST_YEAR;

  // What the fake saw.
  std::vector<std::string> reports;
  int linesRun = 0;

  std::int64_t MonotonicMs() override { return monotonicMs; }
  EpochMs SystemNowMs() override { return computerMs; }
  void WaitUntil(std::int64_t until) override {
    log_.push_back(Wait(until));
    if (until > monotonicMs) Advance(until - monotonicMs);
  }
  StepOutcome Authorize(std::stop_token) override {
    tzset();  // the interpreter's zone, read afresh
    Advance(authorizeTakesMs);
    log_.push_back({"authorize", authorization.status == 0 ? "granted" : authorization.message, u"", 0});
    StepOutcome outcome = authorization;
    outcome.atMs = monotonicMs;
    return outcome;
  }
  StepOutcome RunAt(const std::string& line, std::int64_t atMs) override {
    const std::int64_t runs = std::max(atMs, monotonicMs + startupMs);
    Advance(runs - monotonicMs);
    log_.push_back(Ran(line, runs));
    ++linesRun;
    int status = 0;
    if (!statuses.empty()) {
      status = statuses.front();
      statuses.pop_front();
    }
    std::string message;
    if (status == 0) {
      CarryOut(line);
    } else if (!messages.empty()) {
      message = messages.front();
      messages.pop_front();
    }
    Advance(lineTakesMs);
    return {status, runs, message};
  }
  void EndPress() override { log_.push_back(recording::EndPress()); }
  DateFormat InterpreterDateFormat() override { return dateFormat; }
  int LastTwoDigitYear() override { return lastYear; }
  std::string LocalText(EpochMs instant, const std::string& pattern) override {
    return FormatEpochMs(instant, pattern);
  }
  EpochMs InterpretedInstant(EpochMs secondMs) override {
    const std::optional<LocalDateTime> wall = UtcToLocal(static_cast<std::time_t>(FloorS(secondMs)));
    const std::optional<std::time_t> read = wall ? LocalToUtc(*wall) : std::nullopt;
    return read ? static_cast<EpochMs>(*read) * 1000 : secondMs + 1;
  }
  void Report(const std::string& line) override {
    log_.push_back(recording::Report(line));
    reports.push_back(line);
  }

 private:
  static std::int64_t FloorS(EpochMs ms) { return (ms - ((ms % 1000) + 1000) % 1000) / 1000; }

  void CarryOut(const std::string& line) {
    tzset();
    const std::int64_t seconds = FloorS(computerMs);
    const EpochMs fraction = computerMs - seconds * 1000;
    std::optional<LocalDateTime> wall = UtcToLocal(static_cast<std::time_t>(seconds));
    if (!wall) return;
    if (line.rfind(command_lines::DATE_PREFIX, 0) == 0) {
      int fields[3] = {};
      if (!ParseDate(line.substr(command_lines::DATE_PREFIX.size()), fields)) return;
      wall->month = fields[0];
      wall->day = fields[1];
      wall->year = fields[2];
      if (const std::optional<std::time_t> set = LocalToUtc(*wall)) computerMs = EpochMs{*set} * 1000 + fraction;
    } else if (line.rfind(command_lines::TIME_PREFIX, 0) == 0) {
      if (std::sscanf(line.c_str() + command_lines::TIME_PREFIX.size(), "%d:%d:%d", &wall->hour, &wall->minute,
                      &wall->second) != 3) {
        return;
      }
      if (const std::optional<std::time_t> set = LocalToUtc(*wall)) computerMs = EpochMs{*set} * 1000;
    } else if (line == command_lines::ZoneLine(TIME_ZONE_ID)) {
      setenv("TZ", "Asia/Tehran", 1);
      tzset();
    }
  }

  // Month, day and full year from the date text in the interpreter's format.
  bool ParseDate(const std::string& text, int (&fields)[3]) const {
    int parts[3] = {};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) {
        if (text.compare(at, dateFormat.separator.size(), dateFormat.separator) != 0) return false;
        at += dateFormat.separator.size();
      }
      if (at + 2 > text.size()) return false;
      parts[i] = std::atoi(text.substr(at, 2).c_str());
      at += 2;
    }
    int month = parts[0], day = parts[1], yy = parts[2];
    if (dateFormat.order == DateFormat::Order::DayMonthYear) std::swap(month, day);
    if (dateFormat.order == DateFormat::Order::YearMonthDay) {
      yy = parts[0];
      month = parts[1];
      day = parts[2];
    }
    // The hundred years that end with the interpreter's last one.
    int year = lastYear - lastYear % 100 + yy;
    if (year > lastYear) year -= 100;
    fields[0] = month;
    fields[1] = day;
    fields[2] = year;
    return true;
  }

  EventLog& log_;
};

}  // namespace recording
