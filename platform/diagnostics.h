#pragma once

#include <string_view>

namespace platform {

// Writes one line of diagnostics where the platform keeps a program's: on
// Linux to standard error (a desktop session's journal keeps it), on Windows
// to the debug output (OutputDebugStringW: what debuggers and DebugView show).
// `line` is UTF-8 without its line end.
void WriteDiagnostic(std::string_view line);

}  // namespace platform
