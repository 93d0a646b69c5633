#pragma once

#include <string>

namespace platform {

// Runs `commandLine` through the command interpreter, waits for it and gives
// its exit status: 0 is success; any failure to start it, or a death by a
// signal, is non-zero.
int system(const std::string& commandLine);

}  // namespace platform
