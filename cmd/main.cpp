// tempovar-cmd /c "<line>": sets the date, the time of day or the time zone.
// tempovar-cmd --session: the lines of one press, read one at a time.
// tempovar-cmd --check "<line>": says what that would do, and does nothing.
#include <cstring>
#include <iostream>

#include "check.h"
#include "command.h"
#include "linux_clock_backend.h"
#include "session.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") {
    return CheckCommand(argv[2], "/usr/share/zoneinfo/", std::cout, std::cerr);
  }
  LinuxClockBackend backend("/", RtcDevice("/dev/rtc0"), "/etc/adjtime",
                            [](const std::string& warning) { std::cerr << "tempovar-cmd: " << warning << '\n'; });
  if (argc == 2 && std::strcmp(argv[1], SESSION_OPTION) == 0) return RunSession(0, std::cout, backend);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunCommand(args, backend, std::cerr);
}
