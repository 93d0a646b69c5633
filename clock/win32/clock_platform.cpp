#include "clock_platform.h"

#include <windows.h>

#include "time_text.h"

// Milliseconds since the system started, sleep and hibernation included: the
// performance counter, which counts them and, unlike GetTickCount64 (a tick
// of 15.6 ms), resolves milliseconds.
std::int64_t MonotonicMs() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::int64_t>(now.QuadPart);
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

void SleepUntilMonotonic(std::int64_t monotonicMs) {
  // Sleep wakes on the system's timer tick (up to 15.6 ms late): the last
  // stretch is given up a slice at a time instead.
  constexpr std::int64_t TICK_MS = 16;
  for (std::int64_t left = monotonicMs - MonotonicMs(); left > 0; left = monotonicMs - MonotonicMs()) {
    ::Sleep(left > 2 * TICK_MS ? static_cast<DWORD>(left - TICK_MS) : 0);
  }
}

bool ToLocalTime(std::time_t seconds, std::tm& local) { return localtime_s(&local, &seconds) == 0; }

std::size_t StrftimeC(char* buffer, std::size_t size, const char* pattern, const std::tm& local) {
  // Nothing in the Windows program changes the run-time library's locale.
  return std::strftime(buffer, size, pattern, &local);
}
