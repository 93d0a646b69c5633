// helper-session-probe DIR PRESSES
//
// Stands in for the window in tests/e2e/polkit_session.sh, as the
// unprivileged user, with the window's own session client: each press starts
// one helper session through the real pkexec (HelperSession::StartInstalled,
// the press's authorisation), sends the date line at once, the time line at
// the start of the next second of this machine's clock, and the zone line
// 1000 ms later, then ends the session.
//
// DIR (writable by this user) carries the exchange with the test:
//   subject   written first: "<pid> <start time>" of this process, pkexec's
//             subject, for the agent
//   go        created by the test once the agent is registered
//   results   one line per press, tab-separated: the press, the start's
//             status, the three lines' statuses, the realtime second (ms since
//             1970) the time line was sent for, the helper's moment for it
//             less the planned one (ms), and the reason of a failure
//   done      created at the end
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "helper_session.h"
#include "system_linux.h"
#include "time_text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: helper-session-probe DIR PRESSES\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int presses = std::stoi(argv[2]);
  const std::optional<unsigned long long> start = platform::detail::ProcessStartTime(getpid());
  std::ofstream(dir / "subject") << getpid() << ' ' << start.value_or(0) << '\n';
  for (int i = 0; i < 300 && !std::filesystem::exists(dir / "go"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!std::filesystem::exists(dir / "go")) {
    std::cerr << "helper-session-probe: no go from the test within 30 s\n";
    return 1;
  }
  std::ofstream results(dir / "results");
  for (int press = 1; press <= presses; ++press) {
    platform::HelperSession session;
    const StepOutcome ready = session.StartInstalled(std::chrono::seconds(60), {});
    results << press << '\t' << ready.status;
    std::string reason = ready.message;
    if (ready.status == 0) {
      const StepOutcome date = session.Run("date 09/18/21");
      // The next whole second of this machine's clock, as a moment of the
      // monotonic clock: the press sends the time line at such a moment.
      timespec real{};
      clock_gettime(CLOCK_REALTIME, &real);
      const std::int64_t realMs = real.tv_sec * 1000LL + real.tv_nsec / 1000000;
      const std::int64_t secondMs = (realMs / 1000 + 1) * 1000;
      const std::int64_t atMs = MonotonicMs() + (secondMs - realMs);
      SleepUntilMonotonic(atMs);
      const StepOutcome time = session.Run("time 17:29:46");
      SleepUntilMonotonic(MonotonicMs() + 1000);
      const StepOutcome zone = session.Run("tzutil /s \"Iran Standard Time\"");
      results << '\t' << date.status << '\t' << time.status << '\t' << zone.status << '\t' << secondMs << '\t'
              << time.atMs - atMs;
      for (const StepOutcome* step : {&date, &time, &zone}) {
        if (step->status != 0 && reason.empty()) reason = step->message;
      }
    }
    results << '\t' << reason << std::endl;
    session.End();
  }
  std::ofstream(dir / "done").flush();
  return 0;
}
