#pragma once

#include <cstdint>

#include "epoch_ms.h"

// The service's time tied to the moment on the monotonic clock (MonotonicMs)
// at which the service most likely stamped it. The right
// time at any later moment is referenceMs plus the monotonic milliseconds
// elapsed since monotonicMs, whatever steps the computer's clock takes in
// between (a press that set it, a user, a time daemon).
struct TimeAnchor {
  EpochMs referenceMs = 0;       // the service's answer
  std::int64_t monotonicMs = 0;  // MonotonicMs() when the service stamped it
  bool operator==(const TimeAnchor&) const = default;
};
