#pragma once

#include <filesystem>
#include <functional>

#include "clock_backend.h"

// The machine's clock and zone on Linux. Setting the clock needs CAP_SYS_TIME;
// setting the zone needs write access to <root>/etc.
class LinuxClockBackend final : public ClockBackend {
 public:
  // `root`: the file-system root whose etc/ and usr/share/zoneinfo/ are used
  // ("/" for the machine); `rtcDevice`: the hardware clock ("/dev/rtc0");
  // `adjtimePath`: "/etc/adjtime", whose third line says UTC or LOCAL;
  // `warn`: takes each one-line warning (best-effort steps that failed).
  LinuxClockBackend(std::filesystem::path root, std::string rtcDevice, std::string adjtimePath,
                    std::function<void(const std::string&)> warn);

  timespec Now() override;
  // clock_settime(CLOCK_REALTIME), then the hardware clock, best effort.
  std::string SetClock(const timespec& utc) override;
  // Checks <root>/usr/share/zoneinfo/<zone>, then replaces <root>/etc/timezone
  // and <root>/etc/localtime, each atomically; when the second cannot be
  // replaced the first is put back.
  std::string SetZone(const std::string& ianaZone) override;

 private:
  std::filesystem::path root_;
  std::string rtcDevice_;
  std::string adjtimePath_;
  std::function<void(const std::string&)> warn_;
};

// True when the hardware clock keeps local time: the third line of the adjtime
// file `adjtimePath` is "LOCAL". A missing file or any other line means UTC.
bool HardwareClockKeepsLocalTime(const std::string& adjtimePath);

// Sets the hardware clock `device` to `utc` (seconds since 1970-01-01 UTC),
// in local time when `local`, else in UTC. Empty on success, else a reason.
std::string WriteHardwareClock(const std::string& device, std::time_t utc, bool local);

// True for a zone name that stays inside the zone directory: letters, digits,
// "_", "-", "+" and "/" between non-empty parts, none of them "." or "..".
bool IsSafeZoneName(const std::string& ianaZone);
