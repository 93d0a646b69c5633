// Any command line tempovar-cmd might be given, run against the in-memory
// backend from any clock reading: no crash or undefined behaviour, a line
// that parses prints back to itself, and a refusal changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <variant>

#include "command.h"
#include "fake_clock_backend.h"

namespace {

std::string Print(const Command& command) {
  char text[160];
  if (const auto* date = std::get_if<SetDateCommand>(&command)) {
    std::snprintf(text, sizeof text, "date %02d/%02d/%02d", date->month, date->day, date->year % 100);
  } else if (const auto* time = std::get_if<SetTimeCommand>(&command)) {
    std::snprintf(text, sizeof text, "time %02d:%02d:%02d", time->hour, time->minute, time->second);
  } else {
    return "tzutil /s \"" + std::get<SetZoneCommand>(command).windowsZoneId + "\"";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight-saving rules in its history exercises more of the conversion.
  setenv("TZ", "Asia/Tehran", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 8 bytes are the clock reading (seconds since 1970), the rest the line.
  std::int64_t seconds = 0;
  const std::size_t head = size < sizeof seconds ? size : sizeof seconds;
  std::memcpy(&seconds, data, head);
  const std::string line(reinterpret_cast<const char*>(data) + head, size - head);

  const ParsedLine parsed = ParseCommandLine(line);
  if (parsed.command.has_value() == !parsed.error.empty()) std::abort();
  if (parsed.command && Print(*parsed.command) != line) std::abort();

  FakeClockBackend backend;
  backend.now.tv_sec = static_cast<std::time_t>(seconds);
  std::ostringstream errors;
  const int status = RunCommand({"/c", line}, backend, errors);
  const bool changed = backend.clockSets + backend.zoneSets > 0;
  if (status == 0 && (!parsed.command || !changed || !errors.str().empty())) std::abort();
  if (status != 0 && (changed || errors.str().empty())) std::abort();
  return 0;
}
