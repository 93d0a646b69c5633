// tempovar-cmd /c "<line>": sets the date, the time of day or the time zone.
// tempovar-cmd --check "<line>": says what that would do, and does nothing.
#include <iostream>

#include "check.h"
#include "command.h"
#include "linux_clock_backend.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") {
    return CheckCommand(argv[2], "/usr/share/zoneinfo/", std::cout, std::cerr);
  }
  LinuxClockBackend backend("/", RtcDevice("/dev/rtc0"), "/etc/adjtime",
                            [](const std::string& warning) { std::cerr << "tempovar-cmd: " << warning << '\n'; });
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunCommand(args, backend, std::cerr);
}
