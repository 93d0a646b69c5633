#include <windows.h>

#include "time_text.h"

// Milliseconds since the system started, sleep and hibernation included.
std::int64_t MonotonicMs() { return static_cast<std::int64_t>(::GetTickCount64()); }
