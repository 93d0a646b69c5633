#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "diagnostics.h"
#include "helper_session.h"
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

// What an exit status of the interpreter (COMSPEC, or tempovar-cmd started
// directly) says, beyond the number.
std::string StatusMessage(int status) {
  if (status == -1) return "the interpreter could not be started";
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
    // One helper for the whole press: its start through pkexec is the
    // authorisation, with at most one prompt whatever polkit keeps.
    return session_.StartInstalled(platform::AUTHORIZATION_LIMIT, std::move(stop));
  }

  StepOutcome RunAt(const std::string& commandLine, std::int64_t atMs) override {
    if (throughPkexec_) {
      // The helper is running and waits for the line: sent at the moment,
      // it runs within a millisecond, whatever a prompt or pkexec took.
      SleepUntilMonotonic(atMs);
      return session_.Run(commandLine);
    }
    // Started as long before the moment as the previous line took to begin.
    SleepUntilMonotonic(atMs - startupMs_);
    const std::int64_t issued = MonotonicMs();
    std::int64_t startedAt = issued;
    const int status = platform::system(route_, commandLine, &startedAt);
    startupMs_ = std::clamp<std::int64_t>(startedAt - issued, 0, 1000);
    return {status, startedAt, status == 0 ? std::string() : StatusMessage(status)};
  }

  void EndPress() override { session_.End(); }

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
  platform::HelperSession session_;  // the press's helper, through pkexec
  std::int64_t startupMs_ = 0;       // how long the last line took to begin
};

}  // namespace

std::unique_ptr<PressDriver> MakePressDriver() { return std::make_unique<LinuxPressDriver>(); }
