#pragma once

// Everything a press needs of the platform, behind one contract: one
// implementation for Linux and one for Windows under platform/, and a fake in
// the tests that carries the lines out with the interpreter's rules on a
// simulated clock. Every operation is mandatory.

#include <cstdint>
#include <stop_token>
#include <string>

#include "epoch_ms.h"

// How the command interpreter reads the date command's argument: the order of
// day, month and two-digit year, and what stands between them.
struct DateFormat {
  enum class Order { MonthDayYear, DayMonthYear, YearMonthDay };
  Order order = Order::MonthDayYear;
  std::string separator = "/";
  bool operator==(const DateFormat&) const = default;
};

// The outcome of one step of a press that the platform carries out.
struct StepOutcome {
  int status = -1;        // 0 = success; otherwise the exit status (-1: nothing could be started)
  std::int64_t atMs = 0;  // MonotonicMs() of the driver's clock at which the step took effect
  std::string message;    // a one-line reason from the platform or the interpreter; empty on success
};

class PressDriver {
 public:
  virtual ~PressDriver() = default;

  // The monotonic clock, in milliseconds; only differences mean anything.
  virtual std::int64_t MonotonicMs() = 0;

  // The computer's own clock: milliseconds since 1970-01-01 00:00:00 UTC.
  virtual EpochMs SystemNowMs() = 0;

  // Returns once MonotonicMs() has reached `monotonicMs` (at once if it has).
  virtual void WaitUntil(std::int64_t monotonicMs) = 0;

  // Starts a press: reads the interpreter's zone afresh and obtains the rights
  // the press's lines need, asking the user at most once. Status 0 when
  // granted; otherwise refused, cancelled, timed out or `stop` requested, with
  // the reason. Bounded; gives up soon once `stop` is requested.
  virtual StepOutcome Authorize(std::stop_token stop) = 0;

  // Runs one command line through the interpreter as close as it can to the
  // monotonic moment `atMs` (at once when it has passed), and waits for it.
  // `atMs` of the outcome is the moment the interpreter ran the line.
  virtual StepOutcome RunAt(const std::string& commandLine, std::int64_t atMs) = 0;

  // Ends the press: lets go of whatever Authorize obtained. Called once after
  // every Authorize, whatever its outcome.
  virtual void EndPress() = 0;

  // The order and separator in which the interpreter reads a date.
  virtual DateFormat InterpreterDateFormat() = 0;

  // The last of the hundred years in which the interpreter reads a two-digit
  // year (2068: 69-99 are 1969-1999, 00-68 are 2000-2068).
  virtual int LastTwoDigitYear() = 0;

  // `instant` (ms since 1970 UTC, truncated to whole seconds) through the
  // strftime `pattern` in the "C" locale, as local time of the zone in which
  // the interpreter reads the lines; empty when it cannot be converted.
  virtual std::string LocalText(EpochMs instant, const std::string& pattern) = 0;

  // The instant (ms since 1970 UTC) that the interpreter sets when it is given
  // the local date and time of day of the whole second `secondMs` in its zone.
  // Equal to `secondMs` for an ordinary local time; in the repeated hour of a
  // daylight-saving change it may be the other of the two instants.
  virtual EpochMs InterpretedInstant(EpochMs secondMs) = 0;

  // Writes one failure line on the channel the query's failures go to.
  virtual void Report(const std::string& line) = 0;
};
