// tempovar-cmd /c "<line>": sets the date, the time of day or the time zone.
#include <iostream>

#include "command.h"
#include "linux_clock_backend.h"

int main(int argc, char** argv) {
  LinuxClockBackend backend("/", RtcDevice("/dev/rtc0"), "/etc/adjtime",
                            [](const std::string& warning) { std::cerr << "tempovar-cmd: " << warning << '\n'; });
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunCommand(args, backend, std::cerr);
}
