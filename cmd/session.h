#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>

#include "clock_backend.h"

// `tempovar-cmd --session`: the command lines of one press, one at a time, on
// one privileged process. It writes "ready" once started, then reads one line
// at a time from its input and answers each with one line:
//   <status> <ms>[ <message>]
// status: 0 done; 1 the command failed, as `tempovar-cmd /c LINE` would (the
// message is that program's own error line); 2 the line was refused by the
// session and nothing ran. ms: the moment the line ran (or was refused), in
// milliseconds of CLOCK_BOOTTIME, the clock the window plans with.
//
// It accepts exactly one date line, then one time line, then one zone line.
// It ends after the zone line, at the end of its input, after any failure or
// refusal, and after `idleLimit` without a line (answering 2 then).
inline constexpr const char* SESSION_OPTION = "--session";
inline constexpr const char* SESSION_READY = "ready";
inline constexpr std::chrono::seconds SESSION_IDLE_LIMIT{30};
// The longest line read, its end of line included; a longer one is refused.
inline constexpr std::size_t SESSION_MAX_LINE = 256;

// The statuses of an answer (other than 0).
inline constexpr int SESSION_COMMAND_FAILED = 1;
inline constexpr int SESSION_REFUSED = 2;

// Runs a session reading the descriptor `input` and answering on `answers`
// against `backend`. The exit status: 0 when every line ran (none is fine),
// otherwise the status of the last answer.
int RunSession(int input, std::ostream& answers, ClockBackend& backend,
               std::chrono::milliseconds idleLimit = SESSION_IDLE_LIMIT);
