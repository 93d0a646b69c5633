#pragma once

// Whether tempovar-service may trust its host's clock, from the kernel's own
// account of it (adjtimex in read mode, which needs no privilege): a time
// daemon that disciplines the clock keeps it synchronised and bounds its
// maximum error; without one the error grows by 500 us each second, and past
// 16 s the kernel marks the clock unsynchronised.

#include <chrono>
#include <functional>
#include <string>

// One reading of the clock's state, in the kernel's terms.
struct ClockState {
  bool readable = false;  // false: nothing could be read (`problem` says why)
  int kernelState = 0;    // what adjtimex returned: TIME_OK ... TIME_ERROR
  int status = 0;         // the STA_* bits
  long long maxErrorUs = 0;
  long long estErrorUs = 0;
  std::string source;   // where it was read: "kernel" or "state file PATH"
  std::string problem;  // when not readable
};

using ClockStateSource = std::function<ClockState()>;

// The kernel's state: ntp_adjtime with no mode bits, which changes nothing.
ClockState ReadKernelClockState();

// A state written by hand, for tests: a file of one line, either
// "synchronised MS" (the kernel's TIME_OK with a maximum error of MS
// milliseconds) or "unsynchronised" (TIME_ERROR with STA_UNSYNC and the
// kernel's ceiling of 16 s). A missing or malformed file cannot be read.
ClockState ReadClockStateFile(const std::string& path);

// What the service makes of a reading.
struct ClockVerdict {
  enum Kind { Trusted, OverBound, Unsynchronised, InError, Unreadable };
  Kind kind = Unreadable;
  bool served = false;  // whether the time path answers a time
  std::string reason;   // one line, e.g. "clock unsynchronised (kernel: TIME_ERROR, ...)"
  std::string line;     // the reason and a newline, as the service answers it
};

// Trusted when the kernel reports the clock synchronised (neither TIME_ERROR
// nor STA_UNSYNC) with a maximum error within `maxError`. An untrusted clock
// is still served when `serveUntrusted`, and its reason says so.
ClockVerdict JudgeClock(const ClockState& state, std::chrono::milliseconds maxError, bool serveUntrusted);

// The kernel's figures of a reading, e.g.
// "kernel: TIME_ERROR, status 0x0040 (STA_UNSYNC), maxerror 16000000 us, esterror 16000000 us".
std::string ClockFigures(const ClockState& state);
