#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "diagnostics.h"
#include "press_driver_real.h"
#include "system.h"
#include "system_linux.h"
#include "time_text.h"

namespace {

constexpr std::time_t DAY_S = 86400;

// Local date, time of day and offset east of UTC of one instant.
struct LocalFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long offsetS = 0;
  bool operator==(const LocalFields& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second;
  }
};

// The start of a press through pkexec, in one place: pkcheck asks polkit for
// this process once, and each line then goes through pkexec to the installed
// tempovar-cmd, which the kept authorisation lets run.
class PkexecRoute {
 public:
  // Obtains the rights, bounded by AUTHORIZATION_LIMIT and `stop`.
  static StepOutcome Authorize(const platform::CommandRoute& route, std::stop_token stop) {
    if (access(platform::detail::INSTALLED_INTERPRETER, X_OK) != 0) {
      return {-1, 0, std::string(platform::detail::INSTALLED_INTERPRETER) + " is not installed"};
    }
    const auto began = std::chrono::steady_clock::now();
    if (platform::AuthorizeCommands(route, stop)) return {0, 0, {}};
    if (stop.stop_requested()) return {-1, 0, "cancelled by the window's close box"};
    if (std::chrono::steady_clock::now() - began >= platform::AUTHORIZATION_LIMIT) {
      return {-1, 0, "not answered within 5 minutes"};
    }
    return {-1, 0, "refused or dismissed"};
  }

  // Runs `line` through pkexec; `startedAt` receives the moment tempovar-cmd began.
  static int Run(const platform::CommandRoute& route, const std::string& line, std::int64_t& startedAt) {
    return platform::system(route, line, &startedAt);
  }
};

// What an exit status of the interpreter says, beyond the number.
std::string StatusMessage(int status, bool throughPkexec) {
  if (status == -1) return throughPkexec ? "pkexec could not be started" : "the interpreter could not be started";
  if (throughPkexec && status == 126) return "pkexec: the authorisation was dismissed";
  if (throughPkexec && status == 127) return "pkexec: not authorised, or tempovar-cmd could not be run";
  if (status > 128 && status < 128 + 65) return "killed by signal " + std::to_string(status - 128);
  return {};
}

class LinuxPressDriver final : public PressDriver {
 public:
  std::int64_t MonotonicMs() override { return ::MonotonicMs(); }
  EpochMs SystemNowMs() override { return NowEpochMs(); }
  void WaitUntil(std::int64_t monotonicMs) override { SleepUntilMonotonic(monotonicMs); }

  StepOutcome Authorize(std::stop_token stop) override {
    // A zone changed while the window is open: glibc reloads /etc/localtime
    // (or TZ) only here.
    tzset();
    route_ = platform::DecideRoute();
    startupMs_ = 0;
    throughPkexec_ = platform::detail::GoesThroughPkexec(route_.comspec.c_str(), route_.privileged);
    if (!throughPkexec_) return {0, MonotonicMs(), {}};
    StepOutcome outcome = PkexecRoute::Authorize(route_, std::move(stop));
    outcome.atMs = MonotonicMs();
    return outcome;
  }

  StepOutcome RunAt(const std::string& commandLine, std::int64_t atMs) override {
    // Started as long before the moment as the previous line took to begin.
    SleepUntilMonotonic(atMs - startupMs_);
    const std::int64_t issued = MonotonicMs();
    std::int64_t startedAt = issued;
    const int status = throughPkexec_ ? PkexecRoute::Run(route_, commandLine, startedAt)
                                      : platform::system(route_, commandLine, &startedAt);
    startupMs_ = std::clamp<std::int64_t>(startedAt - issued, 0, 1000);
    return {status, startedAt, status == 0 ? std::string() : StatusMessage(status, throughPkexec_)};
  }

  void EndPress() override {}

  DateFormat InterpreterDateFormat() override { return platform::InterpreterDateFormat(); }
  int LastTwoDigitYear() override { return platform::InterpreterLastTwoDigitYear(); }

  std::string LocalText(EpochMs instant, const std::string& pattern) override {
    return platform::InterpreterTimeText(route_, instant, pattern);
  }

  // What tempovar-cmd does with the local fields of `secondMs` (see its
  // LocalToUtc): the earliest instant whose local time they are, among the
  // offsets in force within two days.
  EpochMs InterpretedInstant(EpochMs secondMs) override {
    const std::time_t second = static_cast<std::time_t>(secondMs / 1000);
    LocalFields wall;
    if (!Fields(second, wall)) return secondMs + 1;  // unreadable: never equal
    std::tm t{};
    t.tm_year = wall.year - 1900;
    t.tm_mon = wall.month - 1;
    t.tm_mday = wall.day;
    t.tm_hour = wall.hour;
    t.tm_min = wall.minute;
    t.tm_sec = wall.second;
    const std::time_t asUtc = timegm(&t);
    std::vector<long> offsets;
    for (std::time_t days = -2; days <= 2; ++days) {
      LocalFields around;
      if (Fields(asUtc + days * DAY_S, around)) offsets.push_back(around.offsetS);
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    std::time_t earliest = second;
    for (const long offset : offsets) {
      const std::time_t candidate = asUtc - offset;
      LocalFields back;
      if (Fields(candidate, back) && back == wall) earliest = std::min(earliest, candidate);
    }
    return static_cast<EpochMs>(earliest) * 1000;
  }

  void Report(const std::string& line) override { platform::WriteDiagnostic(line); }

 private:
  // `seconds` in the zone in which the interpreter reads the lines.
  bool Fields(std::time_t seconds, LocalFields& fields) {
    std::istringstream text(LocalText(static_cast<EpochMs>(seconds) * 1000, "%Y %m %d %H %M %S %z"));
    std::string zone;
    if (!(text >> fields.year >> fields.month >> fields.day >> fields.hour >> fields.minute >> fields.second >> zone) ||
        zone.size() != 5) {
      return false;
    }
    const long hhmm = std::strtol(zone.c_str() + 1, nullptr, 10);
    fields.offsetS = (zone[0] == '-' ? -1 : 1) * (hhmm / 100 * 3600 + hhmm % 100 * 60);
    return true;
  }

  platform::CommandRoute route_ = platform::DecideRoute();
  bool throughPkexec_ = false;
  std::int64_t startupMs_ = 0;  // how long the last line took to begin
};

}  // namespace

std::unique_ptr<PressDriver> MakePressDriver() { return std::make_unique<LinuxPressDriver>(); }
