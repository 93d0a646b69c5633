/*
 * Gives MonotonicMs on Linux from the boot-time clock, in whole milliseconds.
 */
#include <time.h>

#include "time_text.h"

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);  // counts suspend, unlike CLOCK_MONOTONIC
  // Nanoseconds below a millisecond are dropped: 1999999 ns adds 1 ms.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
