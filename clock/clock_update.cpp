#include "clock_update.h"


#include "time_text.h"

namespace {

constexpr const char* DATE_COMMAND_PREFIX = "date ";
constexpr const char* TIME_COMMAND_PREFIX = "time ";
constexpr const char* ZONE_COMMAND_PREFIX = "tzutil /s ";
constexpr const char* DATE_PATTERN = "%x";  // MM/DD/YY in the "C" locale
constexpr const char* TIME_PATTERN = "%X";  // HH:MM:SS in the "C" locale

// The date text carries only two digits of the year, which the date command
// reads in the POSIX %y window: 69-99 are 1969-1999, 00-68 are 2000-2068.
bool DateTextNamesYear(EpochMs instant) {
  const std::string year = FormatEpochMs(instant, "%Y");
  return year.size() == 4 && year >= "1969" && year <= "2068";
}

// Runs the date and time commands; false as soon as one fails. Pauses exactly
// once, after the last command that ran.
bool SetDateAndTime(bool representable, EpochMs corrected, const ClockUpdatePlatform& platform) {
  if (!representable || !DateTextNamesYear(corrected)) {
    platform.sleep(APPLY_PAUSE_MS);
    return false;
  }
  const std::string dateText = FormatEpochMs(corrected, DATE_PATTERN);
  if (platform.system(DATE_COMMAND_PREFIX + dateText) != 0) {
    platform.sleep(APPLY_PAUSE_MS);
    return false;
  }
  // Formatted only now, but from the same instant as the date text.
  const std::string timeText = FormatEpochMs(corrected, TIME_PATTERN);
  const bool timeSet = platform.system(TIME_COMMAND_PREFIX + timeText) == 0;
  platform.sleep(APPLY_PAUSE_MS);
  return timeSet;
}

}  // namespace

bool SetTimeZoneById(std::string zoneId, const std::function<int(const std::string&)>& system) {
  return system(ZONE_COMMAND_PREFIX + ('"' + zoneId + '"')) == 0;
}

void OnBnClickedOk(DialogOps& dialog, EpochMs offsetMs, const ClockUpdatePlatform& platform) {
  // The one clock reading of the press; a sum past either end of EpochMs
  // names no year the date text can hold.
  EpochMs corrected = 0;
  const bool representable = !__builtin_add_overflow(platform.now(), offsetMs, &corrected);
  if (SetDateAndTime(representable, corrected, platform) &&
      SetTimeZoneById(TIME_ZONE_ID, platform.system)) {
    dialog.ShowMessageBox(MSG_APPLY_SUCCEEDED, MessageIcon::Information);
    dialog.OnOK();
    return;
  }
  dialog.ShowMessageBox(MSG_APPLY_FAILED, MessageIcon::Error);
}
