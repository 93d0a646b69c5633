#pragma once

// The command lines of the clock update, the one contract between the
// clock update that writes them and the interpreter that reads them
// (tempovar-cmd on Linux): "date " and the date, "time " and the time of day,
// "tzutil /s " and the zone id between double quotes; local times of the
// interpreter's zone, whole seconds.

#include <string>
#include <string_view>

namespace command_lines {

inline constexpr std::string_view DATE_PREFIX = "date ";
inline constexpr std::string_view TIME_PREFIX = "time ";
inline constexpr std::string_view ZONE_PREFIX = "tzutil /s ";

// strftime patterns in the "C" locale: MM/DD/YY and HH:MM:SS.
inline constexpr const char* DATE_PATTERN = "%x";
inline constexpr const char* TIME_PATTERN = "%X";

// The date names its year with two digits, read by the POSIX %y rule: 69-99
// are 1969-1999, 00-68 are 2000-2068. No other year can be set.
inline constexpr int FIRST_YEAR = 1969;
inline constexpr int LAST_YEAR = 2068;
constexpr int YearOfTwoDigits(int yy) { return yy >= FIRST_YEAR % 100 ? 1900 + yy : 2000 + yy; }

inline std::string ZoneLine(std::string_view zoneId) {
  return std::string(ZONE_PREFIX) + '"' + std::string(zoneId) + '"';
}

}  // namespace command_lines
