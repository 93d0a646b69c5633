#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "clock_update.h"
#include "epoch_ms.h"

namespace platform {

// Runs `commandLine` through the command interpreter, waits for it and gives
// its exit status: 0 is success; any failure to start it, or a death by a
// signal, is non-zero.
int system(const std::string& commandLine);

// How long a press waits for the rights before it gives up.
inline constexpr std::chrono::minutes AUTHORIZATION_LIMIT{5};

// Obtains, before a press runs its commands, whatever rights they will need,
// asking the user at most once; blocks until answered, AUTHORIZATION_LIMIT
// at most, or until `stop` is requested. False when refused, cancelled, or
// not answered in time. True at once where nothing needs to be asked.
bool AuthorizeCommands(std::stop_token stop);

// `instant` through the strftime `pattern` ("C" locale) as local time of the
// zone in which the command interpreter will read the line.
std::string InterpreterTimeText(EpochMs instant, const std::string& pattern);

// The order and separator in which the command interpreter reads a date.
DateFormat InterpreterDateFormat();

// The last of the hundred years in which the command interpreter reads a
// two-digit year.
int InterpreterLastTwoDigitYear();

}  // namespace platform
