#pragma once

#include <ctime>
#include <string>

// Everything tempovar-cmd changes on the machine goes through this backend:
// one real implementation for Linux and one fake that keeps it in memory.
class ClockBackend {
 public:
  virtual ~ClockBackend() = default;

  // The system clock now: seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
  virtual timespec Now() = 0;

  // Steps the system clock to `utc` (since 1970-01-01 00:00:00 UTC).
  // Empty on success, otherwise a one-line reason; nothing changed then.
  virtual std::string SetClock(const timespec& utc) = 0;

  // Makes the IANA zone `ianaZone` (such as "Asia/Tehran") the system's zone.
  // Empty on success, otherwise a one-line reason; nothing changed then.
  virtual std::string SetZone(const std::string& ianaZone) = 0;
};
