#include "clock_platform.h"

#include <windows.h>

#include "time_text.h"

// Milliseconds since the system started, sleep and hibernation included.
std::int64_t MonotonicMs() { return static_cast<std::int64_t>(::GetTickCount64()); }

bool ToLocalTime(std::time_t seconds, std::tm& local) { return localtime_s(&local, &seconds) == 0; }

std::size_t StrftimeC(char* buffer, std::size_t size, const char* pattern, const std::tm& local) {
  // Nothing in the Windows program changes the run-time library's locale.
  return std::strftime(buffer, size, pattern, &local);
}
