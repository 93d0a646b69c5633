/*
 * Reports what a command line would do without running it, using the same parser as `/c`, so a
 * line it accepts parses the same way when run. Date and time lines are only echoed back. A zone
 * line is also mapped to its IANA name, whose file must be readable under `zoneDirectory`.
 */
#include "check.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "command.h"
#include "zone_names.h"

int CheckCommand(const std::string& line, const std::string& zoneDirectory, std::ostream& out, std::ostream& errors) {
  const ParsedLine parsed = ParseCommandLine(line);
  if (!parsed.command) {
    errors << "tempovar-cmd: " << parsed.error << '\n';
    return 1;
  }
  // Big enough for either format: year 2021, month 3, day 7 gives "2021-03-07".
  char text[64];
  if (const auto* date = std::get_if<SetDateCommand>(&*parsed.command)) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
    out << "would set the date to " << text << ", keeping the time of day\n";
  } else if (const auto* time = std::get_if<SetTimeCommand>(&*parsed.command)) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time->hour, time->minute, time->second);
    out << "would set the time of day to " << text << " on today's date\n";
  } else {
    // The variant has three alternatives and the other two were ruled out above, so std::get
    // cannot throw here.
    const auto& zone = std::get<SetZoneCommand>(*parsed.command);
    const std::optional<std::string> iana = WindowsZoneToIana(zone.windowsZoneId);
    if (!iana) {
      errors << "tempovar-cmd: tzutil: unknown time zone id \"" << zone.windowsZoneId << "\"\n";
      return 1;
    }
    // The IANA name is appended directly, so `zoneDirectory` needs its trailing slash; only
    // readability is tested, not that it is a regular file.
    if (access((zoneDirectory + *iana).c_str(), R_OK) != 0) {
      errors << "tempovar-cmd: tzutil: no zone file " << zoneDirectory << *iana << '\n';
      return 1;
    }
    out << "would set the time zone to " << *iana << '\n';
  }
  return 0;
}
