#pragma once

// What the Windows press driver uses beyond platform/system.h.

#include <cstdint>
#include <string>

#include "system.h"

namespace platform {

// As `system` along `route`, with the interpreter made first and let go only
// at `releaseAt` (MonotonicMs; at once when it has passed), so that the cost
// of making it falls before that moment. `startup` receives the time from its
// release to the moment it ended.
int systemAt(const CommandRoute& route, const std::string& commandLine, std::int64_t releaseAt, std::int64_t& startup);

}  // namespace platform
