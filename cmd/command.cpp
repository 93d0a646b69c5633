/*
 * Turns one command line into a Command variant and runs it against a ClockBackend. A zone line
 * skips the clock entirely: its Windows id is mapped to an IANA name and handed to SetZone. A date
 * or time line reads the clock once, replaces part of its local wall time, converts that back to
 * UTC and steps the clock. Every failure ends as exit status 1 with one line on the error stream.
 */
#include "command.h"

#include <chrono>
#include <ctime>

#include "command_lines.h"
#include "local_time.h"
#include "zone_names.h"

namespace {

using command_lines::DATE_PREFIX;
using command_lines::TIME_PREFIX;
using command_lines::YearOfTwoDigits;
// The zone id stands between double quotes after the prefix.
const std::string ZONE_PREFIX = std::string(command_lines::ZONE_PREFIX) + '"';
// An id longer than this is refused before its characters are checked.
constexpr std::size_t MAX_ZONE_ID = 128;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two ASCII digits at `text[at]`, or -1.
int TwoDigits(std::string_view text, std::size_t at) {
  // Callers have already checked that the field is exactly 8 characters, so `at + 1` stays inside
  // it.
  if (!IsDigit(text[at]) || !IsDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool IsDate(int year, int month, int day) {
  // ok() checks both the month range and that the day exists in that month, so 02/29/23 is refused
  // while 02/29/24 is accepted.
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

ParsedLine Fail(std::string error) { return {std::nullopt, std::move(error)}; }

ParsedLine ParseDate(std::string_view text) {
  if (text.size() != 8 || text[2] != '/' || text[5] != '/') return Fail("date: expected MM/DD/YY");
  const int month = TwoDigits(text, 0);
  const int day = TwoDigits(text, 3);
  const int yy = TwoDigits(text, 6);
  if (month < 0 || day < 0 || yy < 0) return Fail("date: expected MM/DD/YY");
  const int year = YearOfTwoDigits(yy);
  if (!IsDate(year, month, day)) return Fail("date: no such date");
  return {SetDateCommand{year, month, day}, {}};
}

ParsedLine ParseTime(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return Fail("time: expected HH:MM:SS");
  const int hour = TwoDigits(text, 0);
  const int minute = TwoDigits(text, 3);
  const int second = TwoDigits(text, 6);
  if (hour < 0 || minute < 0 || second < 0) return Fail("time: expected HH:MM:SS");
  // Two digits are already 0-99, so only upper bounds remain; 24:00:00 and 23:60:00 are refused.
  if (hour > 23 || minute > 59 || second > 59) return Fail("time: no such time of day");
  return {SetTimeCommand{hour, minute, second}, {}};
}

ParsedLine ParseZone(std::string_view line) {
  // `rest` still holds the closing quote: an id of UTC leaves `UTC"` here.
  const std::string_view rest = line.substr(ZONE_PREFIX.size());
  // An empty id leaves only the closing quote, one character, so it is refused here.
  if (rest.size() < 2 || rest.back() != '"') return Fail("tzutil: expected /s \"<zone id>\"");
  const std::string_view id = rest.substr(0, rest.size() - 1);
  if (id.size() > MAX_ZONE_ID) return Fail("tzutil: the zone id is too long");
  for (char c : id) {
    // Printable ASCII only, and no quote inside.
    if (c < 0x20 || c > 0x7E || c == '"') return Fail("tzutil: expected /s \"<zone id>\"");
  }
  return {SetZoneCommand{std::string(id)}, {}};
}

std::string Usage() {
  return "usage: tempovar-cmd /c \"date MM/DD/YY\" | \"time HH:MM:SS\" | \"tzutil /s \\\"<zone id>\\\"\"";
}

// Reports `reason` as the one line of a failure.
int Failed(std::ostream& errors, const std::string& reason) {
  errors << "tempovar-cmd: " << reason << '\n';
  errors.flush();
  return 1;
}

// The new clock for a date or time command, from one reading of the clock.
std::optional<timespec> NewClock(const Command& command, const timespec& now, std::string& error) {
  // Only whole seconds go through the wall-time conversion; the nanoseconds come back separately
  // through `fraction`.
  std::optional<LocalDateTime> wall = UtcToLocal(now.tv_sec);
  if (!wall) {
    error = "cannot read the local time";
    return std::nullopt;
  }
  // A time command lands exactly on the given second, so its fraction stays zero.
  long fraction = 0;
  if (const auto* date = std::get_if<SetDateCommand>(&command)) {
    wall->year = date->year;
    wall->month = date->month;
    wall->day = date->day;
    fraction = now.tv_nsec;  // the clock keeps running: the sub-second part stays
  } else if (const auto* time = std::get_if<SetTimeCommand>(&command)) {
    wall->hour = time->hour;
    wall->minute = time->minute;
    wall->second = time->second;
  }
  // Example: now 2021-03-07 14:05:09.25 local with date 12/25/21 gives wall 2021-12-25 14:05:09,
  // converted with December's offset, with 250000000 ns kept.
  std::optional<std::time_t> utc = LocalToUtc(*wall);
  if (!utc) {
    error = "cannot convert the local time";
    return std::nullopt;
  }
  timespec result{};
  result.tv_sec = *utc;
  result.tv_nsec = fraction;
  return result;
}

}  // namespace

ParsedLine ParseCommandLine(std::string_view line) {
  // The date and time parsers receive only the 8-character field after their prefix.
  if (line.starts_with(DATE_PREFIX)) return ParseDate(line.substr(DATE_PREFIX.size()));
  if (line.starts_with(TIME_PREFIX)) return ParseTime(line.substr(TIME_PREFIX.size()));
  // Unlike the other two, the zone parser gets the whole line and strips the prefix itself.
  if (line.starts_with(ZONE_PREFIX)) return ParseZone(line);
  return Fail("unknown command: expected date MM/DD/YY, time HH:MM:SS or tzutil /s \"<zone id>\"");
}

int RunCommand(const std::vector<std::string>& args, ClockBackend& backend, std::ostream& errors) {
  // `args` excludes the program name, so exactly "/c" and one line are expected.
  if (args.size() != 2 || args[0] != "/c") return Failed(errors, Usage());
  ParsedLine parsed = ParseCommandLine(args[1]);
  if (!parsed.command) return Failed(errors, parsed.error);

  // An id with no mapping fails before the backend is called, so nothing changes.
  if (const auto* zone = std::get_if<SetZoneCommand>(&*parsed.command)) {
    std::optional<std::string> iana = WindowsZoneToIana(zone->windowsZoneId);
    if (!iana) return Failed(errors, "tzutil: unknown time zone id \"" + zone->windowsZoneId + "\"");
    std::string error = backend.SetZone(*iana);
    return error.empty() ? 0 : Failed(errors, error);
  }

  // Called before NewClock, whose local-time conversions both depend on the zone state this loads.
  tzset();  // local time in the zone of TZ, or else /etc/localtime
  std::string error;
  // The clock is read once, so the new value is computed from a single reading.
  std::optional<timespec> clock = NewClock(*parsed.command, backend.Now(), error);
  if (!clock) return Failed(errors, error);
  error = backend.SetClock(*clock);
  return error.empty() ? 0 : Failed(errors, error);
}
