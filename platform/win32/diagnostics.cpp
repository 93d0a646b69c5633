/*
 * Converts one UTF-8 line, with a newline appended, to UTF-16 and passes it to OutputDebugStringW
 * for an attached debugger.
 */
#include "diagnostics.h"

#include <windows.h>

#include <string>

void platform::WriteDiagnostic(std::string_view line) {
  const std::string whole = std::string(line) + "\n";
  // This first call only measures.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, whole.data(), static_cast<int>(whole.size()), nullptr, 0);
  if (size <= 0) return;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, whole.data(), static_cast<int>(whole.size()), wide.data(), size);
  ::OutputDebugStringW(wide.c_str());
}
