#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "clock_backend.h"

// Stores a date and time on the hardware clock. `wall`: what the clock is to
// read (tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec, tm_wday, tm_yday),
// in UTC or in local time as /etc/adjtime says. Empty on success, otherwise a
// one-line reason.
using HardwareClock = std::function<std::string(const std::tm& wall)>;

// The machine's hardware clock: RTC_SET_TIME on `device` ("/dev/rtc0").
HardwareClock RtcDevice(std::string device);

// The machine's clock and zone on Linux. Setting the clock needs CAP_SYS_TIME;
// setting the zone needs write access to <root>/etc.
class LinuxClockBackend final : public ClockBackend {
 public:
  // `root`: the file-system root whose etc/ and usr/share/zoneinfo/ are used
  // ("/" for the machine); `hardwareClock`: where the hardware clock is set
  // (RtcDevice("/dev/rtc0")); `adjtimePath`: "/etc/adjtime", whose third line
  // says UTC or LOCAL; `warn`: takes each one-line warning (best-effort steps
  // that failed).
  LinuxClockBackend(std::filesystem::path root, HardwareClock hardwareClock, std::string adjtimePath,
                    std::function<void(const std::string&)> warn);

  timespec Now() override;
  // clock_settime(CLOCK_REALTIME), then the hardware clock, best effort: in
  // UTC, or as the wall time of <root>/etc/localtime when it keeps local time.
  std::string SetClock(const timespec& utc) override;
  // Checks <root>/usr/share/zoneinfo/<zone>, then replaces <root>/etc/timezone
  // (keeping its mode; 0644 when there was none) and <root>/etc/localtime,
  // each atomically; when the second cannot be replaced the first is put back
  // as it was, mode included. A hardware clock kept in local time is then set
  // to the current time as the new zone's wall time, best effort; one kept in
  // UTC is left alone.
  std::string SetZone(const std::string& ianaZone) override;

 private:
  // Sets the hardware clock to `utc`, as the wall time of the zone file
  // `zoneFile` when it keeps local time, else in UTC; warns when it fails.
  void SetHardwareClock(std::time_t utc, const std::filesystem::path& zoneFile);

  std::filesystem::path root_;
  HardwareClock hardwareClock_;
  std::string adjtimePath_;
  std::function<void(const std::string&)> warn_;
};

// True when the hardware clock keeps local time: the third line of the adjtime
// file `adjtimePath` is "LOCAL". A missing file or any other line means UTC.
bool HardwareClockKeepsLocalTime(const std::string& adjtimePath);

// True for a zone name that stays inside the zone directory: letters, digits,
// "_", "-", "+" and "/" between non-empty parts, none of them "." or "..".
bool IsSafeZoneName(const std::string& ianaZone);
