#pragma once

#include <ctime>
#include <optional>

// A wall-clock date and time in the process's local zone (TZ or /etc/localtime).
struct LocalDateTime {
  int year;    // in full, e.g. 2021
  int month;   // 1-12
  int day;     // 1-31
  int hour;    // 0-23
  int minute;  // 0-59
  int second;  // 0-59
};

// The instant (seconds since 1970-01-01 00:00:00 UTC) at which the local
// clock shows `wall`. Where a daylight-saving change makes the wall time occur
// twice, the earlier instant; where it skips it, the wall time is read with
// the offset in force before the change, which moves it forward by the length
// of the gap (02:30 on a 02:00->03:00 night becomes 03:30). nullopt only when
// the zone cannot convert it.
std::optional<std::time_t> LocalToUtc(const LocalDateTime& wall);

// The local wall time of `utc` (seconds since 1970-01-01 00:00:00 UTC).
std::optional<LocalDateTime> UtcToLocal(std::time_t utc);
