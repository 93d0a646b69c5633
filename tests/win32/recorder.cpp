// recorder.exe: stands in for the command interpreter (COMSPEC) in the Wine
// tests. Appends its whole command line, after the time in milliseconds since
// 1970, as one UTF-8 line to commands.log beside itself, and exits with the
// status that the file "status" beside itself gives for the command's first
// word (lines "WORD STATUS MS": 0 when none matches), after MS milliseconds.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring OwnDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::string Utf8(const std::wstring& wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

long long NowMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10000ULL) - 11644473600000LL;
}

// The first word after "/c ".
std::string CommandWord(const std::string& commandLine) {
  const size_t c = commandLine.find("/c ");
  if (c == std::string::npos) return {};
  const size_t begin = c + 3;
  return commandLine.substr(begin, commandLine.find(' ', begin) - begin);
}

}  // namespace

// A GUI-subsystem program: no console window opens, so the program under test
// keeps the foreground.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring dir = OwnDirectory();
  const std::string commandLine = Utf8(GetCommandLineW());

  if (FILE* log = _wfopen((dir + L"commands.log").c_str(), L"ab")) {
    std::fprintf(log, "%lld\t%s\n", NowMs(), commandLine.c_str());
    std::fclose(log);
  }

  int status = 0;
  int delay = 0;
  if (FILE* rules = _wfopen((dir + L"status").c_str(), L"rb")) {
    char word[64];
    int value = 0;
    int ms = 0;
    while (std::fscanf(rules, "%63s %d %d", word, &value, &ms) == 3) {
      if (CommandWord(commandLine) == word) {
        status = value;
        delay = ms;
      }
    }
    std::fclose(rules);
  }
  Sleep(static_cast<DWORD>(delay));
  return status;
}
