#include "clock_platform.h"

#include <locale.h>
#include <time.h>

#include <cerrno>

#include "time_text.h"

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);  // counts suspend, unlike CLOCK_MONOTONIC
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepUntilMonotonic(std::int64_t monotonicMs) {
  const timespec until{static_cast<time_t>(monotonicMs / 1000), static_cast<long>(monotonicMs % 1000) * 1000000};
  while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

bool ToLocalTime(std::time_t seconds, std::tm& local) { return localtime_r(&seconds, &local) != nullptr; }

std::size_t StrftimeC(char* buffer, std::size_t size, const char* pattern, const std::tm& local) {
  // The window framework sets the process locale from the environment, so
  // the process locale cannot be used here.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strftime_l(buffer, size, pattern, &local, cLocale);
}
