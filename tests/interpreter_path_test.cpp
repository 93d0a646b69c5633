// The command interpreter the elevated Windows program runs, from the
// machine-wide ComSpec value and the system's own Windows directory.
#include "interpreter_path.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
  const char* what;
  std::u16string value;       // ComSpec as stored in the machine-wide environment
  std::u16string systemRoot;  // GetSystemWindowsDirectoryW
  std::u16string expected;    // empty: the system directory's cmd.exe instead
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(MachineInterpreterPath, ExpandsOnlyTheSystemsOwnDirectory) {
  const PathCase cases[] = {
      {"Windows's own value", u"%SystemRoot%\\system32\\cmd.exe", u"C:\\Windows", u"C:\\Windows\\system32\\cmd.exe"},
      {"windir, any case", u"%WINDIR%\\System32\\cmd.exe", u"D:\\WINNT", u"D:\\WINNT\\System32\\cmd.exe"},
      {"stored expanded", u"C:\\Windows\\system32\\cmd.exe", u"C:\\Windows", u"C:\\Windows\\system32\\cmd.exe"},
      {"another drive", u"e:/tools/cmd.exe", u"C:\\Windows", u"e:/tools/cmd.exe"},
      // Anything the user or the process could set is never read.
      {"the user's profile", u"%USERPROFILE%\\cmd.exe", u"C:\\Windows", u""},
      {"the temporary folder", u"%TEMP%\\cmd.exe", u"C:\\Windows", u""},
      {"itself", u"%ComSpec%", u"C:\\Windows", u""},
      {"after the system root", u"%SystemRoot%\\%PROCESSOR_ARCHITECTURE%\\cmd.exe", u"C:\\Windows", u""},
      {"a lone percent sign", u"C:\\100%\\cmd.exe", u"C:\\Windows", u""},
      {"an empty name", u"C:\\%%\\cmd.exe", u"C:\\Windows", u""},
      // Only a path from a drive's root: nothing found along a search path.
      {"a bare name", u"cmd.exe", u"C:\\Windows", u""},
      {"relative to the drive's directory", u"C:cmd.exe", u"C:\\Windows", u""},
      {"rooted without a drive", u"\\Windows\\system32\\cmd.exe", u"C:\\Windows", u""},
      {"a network share", u"\\\\server\\share\\cmd.exe", u"C:\\Windows", u""},
      {"empty", u"", u"C:\\Windows", u""},
      {"no system root", u"%SystemRoot%\\system32\\cmd.exe", u"", u""},
      {"a relative system root", u"%SystemRoot%\\system32\\cmd.exe", u"Windows", u""},
      {"a system root with a variable", u"C:\\cmd.exe", u"%TEMP%", u""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(Narrow(MachineInterpreterPath(c.value, c.systemRoot)), Narrow(c.expected)) << c.what;
  }
}

}  // namespace
