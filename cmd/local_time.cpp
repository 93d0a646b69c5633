#include "local_time.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::time_t DAY = 86400;

bool SameWall(const std::tm& t, const LocalDateTime& wall) {
  return t.tm_year + 1900 == wall.year && t.tm_mon + 1 == wall.month && t.tm_mday == wall.day &&
         t.tm_hour == wall.hour && t.tm_min == wall.minute && t.tm_sec == wall.second;
}

// The zone's offset east of UTC, in seconds, at `utc`.
std::optional<long> OffsetAt(std::time_t utc) {
  std::tm t{};
  if (localtime_r(&utc, &t) == nullptr) return std::nullopt;
  return t.tm_gmtoff;
}

}  // namespace

std::optional<std::time_t> LocalToUtc(const LocalDateTime& wall) {
  std::tm t{};
  t.tm_year = wall.year - 1900;
  t.tm_mon = wall.month - 1;
  t.tm_mday = wall.day;
  t.tm_hour = wall.hour;
  t.tm_min = wall.minute;
  t.tm_sec = wall.second;
  // The wall time read as if it were UTC; the real instant is this minus the
  // offset in force then. Offsets are within a day of UTC, so the offsets in
  // force around the instant are those seen within two days of it.
  const std::time_t asUtc = timegm(&t);

  std::vector<std::time_t> matches;
  for (std::time_t days = -2; days <= 2; ++days) {
    std::optional<long> offset = OffsetAt(asUtc + days * DAY);
    if (!offset) continue;
    const std::time_t candidate = asUtc - *offset;
    std::tm back{};
    if (localtime_r(&candidate, &back) != nullptr && SameWall(back, wall)) matches.push_back(candidate);
  }
  if (!matches.empty()) return *std::min_element(matches.begin(), matches.end());

  // Skipped by a change: read it with the offset from before the change.
  std::optional<long> before = OffsetAt(asUtc - 2 * DAY);
  if (!before) return std::nullopt;
  return asUtc - *before;
}

std::optional<LocalDateTime> UtcToLocal(std::time_t utc) {
  std::tm t{};
  if (localtime_r(&utc, &t) == nullptr) return std::nullopt;
  return LocalDateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}
