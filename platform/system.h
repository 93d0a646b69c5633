#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "epoch_ms.h"
#include "press_driver.h"

namespace platform {

// Where the command lines of one press go, decided once at its start: a
// startable COMSPEC, else tempovar-cmd beside the program when this process
// may set the clock, else the installed one through pkexec (Linux). The
// Windows C run-time decides for itself.
struct CommandRoute {
  std::string comspec;      // COMSPEC when it names a startable program, else empty
  bool privileged = false;  // this process may set the clock and write /etc
  std::string directory;    // this program's own directory
};
CommandRoute DecideRoute();

// Runs `commandLine` through the command interpreter, waits for it and gives
// its exit status: 0 is success; any failure to start it, or a death by a
// signal, is non-zero.
int system(const std::string& commandLine);

// The same along `route`. `startedAt`, when given, receives the moment
// (MonotonicMs) at which the program that carries the line out began: after
// pkexec's authorisation, when it started tempovar-cmd. Where that moment
// cannot be seen, the moment the command ended.
int system(const CommandRoute& route, const std::string& commandLine, std::int64_t* startedAt = nullptr);

// How long a press waits for the rights before it gives up.
inline constexpr std::chrono::minutes AUTHORIZATION_LIMIT{5};

// `instant` through the strftime `pattern` ("C" locale) as local time of the
// zone in which the command interpreter will read the line.
std::string InterpreterTimeText(EpochMs instant, const std::string& pattern);
std::string InterpreterTimeText(const CommandRoute& route, EpochMs instant, const std::string& pattern);

// The order and separator in which the command interpreter reads a date.
DateFormat InterpreterDateFormat();

// The last of the hundred years in which the command interpreter reads a
// two-digit year.
int InterpreterLastTwoDigitYear();

}  // namespace platform
