/*
 * Reads the clock's state either from the kernel or from a one-line test file, then judges and
 * formats it. Both readers leave `readable` false and fill `problem` on failure, and ClockFigures
 * and JudgeClock check that flag first. JudgeClock tests in a fixed order (unreadable, STA_UNSYNC,
 * TIME_ERROR, then the bound), so the first test that fails names the verdict.
 */
#include "clock_state.h"

#include <sys/timex.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The kernel's ceiling of the maximum error (NTP_PHASE_LIMIT), in microseconds.
constexpr long long KERNEL_MAX_ERROR_US = 16'000'000;

// Anything ntp_adjtime returns outside these cases prints as "unknown state".
const char* KernelStateName(int state) {
  switch (state) {
    case TIME_OK:
      return "TIME_OK";
    case TIME_INS:
      return "TIME_INS";
    case TIME_DEL:
      return "TIME_DEL";
    case TIME_OOP:
      return "TIME_OOP";
    case TIME_WAIT:
      return "TIME_WAIT";
    case TIME_ERROR:
      return "TIME_ERROR";
    default:
      return "unknown state";
  }
}

// Builds space-separated names of the set bits, in table order. With no bits set the result is
// empty, and ClockFigures then leaves out the parentheses.
std::string StatusNames(int status) {
  static constexpr struct {
    int bit;
    const char* name;
  } kBits[] = {{STA_PLL, "STA_PLL"},
               {STA_PPSFREQ, "STA_PPSFREQ"},
               {STA_PPSTIME, "STA_PPSTIME"},
               {STA_FLL, "STA_FLL"},
               {STA_INS, "STA_INS"},
               {STA_DEL, "STA_DEL"},
               {STA_UNSYNC, "STA_UNSYNC"},
               {STA_FREQHOLD, "STA_FREQHOLD"},
               {STA_PPSSIGNAL, "STA_PPSSIGNAL"},
               {STA_PPSJITTER, "STA_PPSJITTER"},
               {STA_PPSWANDER, "STA_PPSWANDER"},
               {STA_PPSERROR, "STA_PPSERROR"},
               {STA_CLOCKERR, "STA_CLOCKERR"},
               {STA_NANO, "STA_NANO"},
               {STA_MODE, "STA_MODE"},
               {STA_CLK, "STA_CLK"}};
  std::string names;
  for (const auto& b : kBits) {
    if ((status & b.bit) == 0) continue;
    if (!names.empty()) names += ' ';
    names += b.name;
  }
  return names;
}

// The sign goes on the quotient and the remainder comes from the absolute value: -1500 gives
// "-1.500 ms".
std::string Milliseconds(long long us) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld ms", us / 1000, (us < 0 ? -us : us) % 1000);
  return text;
}

}  // namespace

ClockState ReadKernelClockState() {
  ClockState state;
  state.source = "kernel";
  timex tx{};
  tx.modes = 0;  // read only
  // With modes zero the call only reads; a negative result means failure, with errno saying why.
  const int result = ntp_adjtime(&tx);
  if (result < 0) {
    state.problem = std::string("adjtimex: ") + std::strerror(errno);
    return state;
  }
  state.readable = true;
  state.kernelState = result;
  state.status = tx.status;
  state.maxErrorUs = tx.maxerror;
  state.estErrorUs = tx.esterror;
  return state;
}

ClockState ReadClockStateFile(const std::string& path) {
  ClockState state;
  state.source = "state file " + path;
  std::ifstream file(path);
  std::string line;
  // Only the first line counts; anything after it is ignored.
  if (!file || !std::getline(file, line)) {
    state.problem = "cannot read " + path;
    return state;
  }
  std::istringstream words(line);
  std::string word;
  long long ms = -1;
  std::string extra;
  words >> word;
  // Exactly one word: a trailing word makes `words >> extra` succeed, and the input falls to the
  // error branch.
  if (word == "unsynchronised" && !(words >> extra)) {
    state.kernelState = TIME_ERROR;
    state.status = STA_UNSYNC;
    // Both errors are set to the 16 s ceiling, as the kernel reports for an unsynchronised clock.
    state.maxErrorUs = state.estErrorUs = KERNEL_MAX_ERROR_US;
  } else if (word == "synchronised" && (words >> ms) && ms >= 0 && !(words >> extra)) {
    state.kernelState = TIME_OK;
    state.maxErrorUs = ms * 1000;
  } else {
    state.problem = path + " holds neither \"synchronised MS\" nor \"unsynchronised\": " + line;
    return state;
  }
  state.readable = true;
  return state;
}

std::string ClockFigures(const ClockState& state) {
  if (!state.readable) return state.source + ": " + state.problem;
  char status[16];
  std::snprintf(status, sizeof status, "0x%04x", static_cast<unsigned>(state.status));
  std::string text = state.source + ": " + KernelStateName(state.kernelState) + ", status " + status;
  if (const std::string names = StatusNames(state.status); !names.empty()) text += " (" + names + ")";
  text +=
      ", maxerror " + std::to_string(state.maxErrorUs) + " us, esterror " + std::to_string(state.estErrorUs) + " us";
  return text;
}

ClockVerdict JudgeClock(const ClockState& state, std::chrono::milliseconds maxError, bool serveUntrusted) {
  ClockVerdict verdict;
  // Converts the bound to microseconds to compare it with maxErrorUs: 2000 ms gives 2000000.
  const long long boundUs = std::chrono::microseconds(maxError).count();
  std::string what;
  if (!state.readable) {
    verdict.kind = ClockVerdict::Unreadable;
    what = "clock state unreadable";
  } else if ((state.status & STA_UNSYNC) != 0) {
    verdict.kind = ClockVerdict::Unsynchronised;
    what = "clock unsynchronised";
  } else if (state.kernelState == TIME_ERROR) {
    verdict.kind = ClockVerdict::InError;
    what = "clock in error (TIME_ERROR)";
  } else if (state.maxErrorUs > boundUs) {
    verdict.kind = ClockVerdict::OverBound;
    what = "clock synchronised but its maximum error " + Milliseconds(state.maxErrorUs) + " is over the bound " +
           Milliseconds(boundUs);
  } else {
    verdict.kind = ClockVerdict::Trusted;
    what = "clock synchronised, maximum error " + Milliseconds(state.maxErrorUs) + " within " + Milliseconds(boundUs);
  }
  verdict.served = verdict.kind == ClockVerdict::Trusted || serveUntrusted;
  if (verdict.kind != ClockVerdict::Trusted && serveUntrusted) what += ", served anyway (--serve-untrusted-clock)";
  verdict.reason = what + " (" + ClockFigures(state) + ")";
  verdict.line = verdict.reason + "\n";
  return verdict;
}
