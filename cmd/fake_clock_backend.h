#pragma once

#include <optional>

#include "clock_backend.h"

// Keeps the clock and the zone in memory; never touches the machine.
class FakeClockBackend final : public ClockBackend {
 public:
  // The reading that Now() gives until the clock is set.
  timespec now{};
  // The zone last set (empty until then).
  std::string zone;
  // How many times each setter succeeded.
  int clockSets = 0;
  int zoneSets = 0;
  // When true, the setter fails with a reason and changes nothing.
  bool failClock = false;
  bool failZone = false;

  timespec Now() override { return now; }

  std::string SetClock(const timespec& utc) override {
    if (failClock) return "cannot set the clock: refused by the test";
    now = utc;
    ++clockSets;
    return {};
  }

  std::string SetZone(const std::string& ianaZone) override {
    if (failZone) return "cannot set the time zone: refused by the test";
    zone = ianaZone;
    ++zoneSets;
    return {};
  }
};
