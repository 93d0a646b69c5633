#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clock_backend.h"

// `date MM/DD/YY`: sets the local calendar date, keeping the time of day.
struct SetDateCommand {
  int year;   // in full: 69-99 are 1969-1999, 00-68 are 2000-2068
  int month;  // 1-12
  int day;    // 1-31, a day that exists in that month
  bool operator==(const SetDateCommand&) const = default;
};

// `time HH:MM:SS`: sets the local time of day on today's date, fraction zero.
struct SetTimeCommand {
  int hour;    // 0-23
  int minute;  // 0-59
  int second;  // 0-59
  bool operator==(const SetTimeCommand&) const = default;
};

// `tzutil /s "<Windows zone id>"`: switches the system's time zone.
struct SetZoneCommand {
  std::string windowsZoneId;  // between the double quotes, unchanged
  bool operator==(const SetZoneCommand&) const = default;
};

using Command = std::variant<SetDateCommand, SetTimeCommand, SetZoneCommand>;

// A parsed command line: the command, or a one-line reason why there is none.
struct ParsedLine {
  std::optional<Command> command;
  std::string error;
};

// Parses one command line strictly: exact widths, ASCII digits only, single
// spaces, no text before or after.
ParsedLine ParseCommandLine(std::string_view line);

// Runs tempovar-cmd with `args` (its arguments after the program name, which
// must be "/c" and one command line) against `backend`. 0 on success; on any
// failure 1, with one line on `errors` and nothing changed.
int RunCommand(const std::vector<std::string>& args, ClockBackend& backend, std::ostream& errors);
