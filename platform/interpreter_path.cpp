/*
 * Expands a stored ComSpec value, replacing only %SystemRoot% and %windir% (any case) with the
 * given system root. Any other variable, an unmatched '%', a malformed root or a result that is
 * not an absolute drive path gives an empty string.
 */
#include "interpreter_path.h"

#include <algorithm>

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  // With both ranges given, strings of different lengths compare unequal; case is folded only for
  // ASCII letters.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

// "X:\..." or "X:/...": a path that names its drive and starts at its root.
bool OnADrive(const std::u16string& path) {
  return path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
         path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

}  // namespace

std::u16string MachineInterpreterPath(const std::u16string& value, const std::u16string& systemRoot) {
  if (!OnADrive(systemRoot) || systemRoot.find(u'%') != std::u16string::npos) return {};
  std::u16string path;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t open = value.find(u'%', at);
    if (open == std::u16string::npos) {
      path += value.substr(at);
      break;
    }
    const std::size_t close = value.find(u'%', open + 1);
    if (close == std::u16string::npos) return {};
    const std::u16string name = value.substr(open + 1, close - open - 1);
    // "%%" gives an empty name and is refused like any other variable.
    if (!SameIgnoringCase(name, u"SystemRoot") && !SameIgnoringCase(name, u"windir")) return {};
    path += value.substr(at, open - at);
    path += systemRoot;
    at = close + 1;
  }
  // "%SystemRoot%\system32\cmd.exe" with "C:\Windows" gives "C:\Windows\system32\cmd.exe"; an
  // empty value or a bare "cmd.exe" fails this check.
  return OnADrive(path) ? path : std::u16string();
}
