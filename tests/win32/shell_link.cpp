// shell-link.exe FILE: reads the shell link FILE (.lnk) the way the shell
// does, for the installer's test. Prints its target, arguments, working
// directory and icon as KEY=VALUE lines in UTF-8; exit status 1 when FILE
// cannot be read as a shell link. A tool of its own, so that the probe, which
// every scenario runs, stays without COM.
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);  // the terminating zero
  return narrow;
}

int Read(const wchar_t* file) {
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  int status = 1;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file, STGM_READ))) {
    wchar_t text[MAX_PATH] = {};
    link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    std::printf("target=%s\n", Utf8(text).c_str());
    text[0] = L'\0';
    link->GetArguments(text, MAX_PATH);
    std::printf("arguments=%s\n", Utf8(text).c_str());
    text[0] = L'\0';
    link->GetWorkingDirectory(text, MAX_PATH);
    std::printf("directory=%s\n", Utf8(text).c_str());
    text[0] = L'\0';
    int index = 0;
    link->GetIconLocation(text, MAX_PATH, &index);
    std::printf("icon=%s,%d\n", Utf8(text).c_str(), index);
    status = 0;
  }
  if (persist != nullptr) persist->Release();
  if (link != nullptr) link->Release();
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  const int status = Read(argv[1]);
  CoUninitialize();
  std::fflush(stdout);
  return status;
}
