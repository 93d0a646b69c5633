#include "diagnostics.h"

#include <unistd.h>

#include <string>

void platform::WriteDiagnostic(std::string_view line) {
  // One write, so that lines of other threads or processes never interleave with it.
  const std::string whole = std::string(line) + "\n";
  for (std::size_t at = 0; at < whole.size();) {
    const ssize_t n = ::write(STDERR_FILENO, whole.data() + at, whole.size() - at);
    if (n <= 0) return;  // nowhere to write: diagnostics are never worth failing for
    at += static_cast<std::size_t>(n);
  }
}
