// Any instant with any pattern: the text must come back without a crash, an
// overrun or undefined behaviour (the sanitizers watch for those), and a
// pattern without a conversion must come back as it is: the C library reads
// it up to its first NUL byte, and the text is that, or empty where the
// instant has no local time or the text does not fit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "time_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight-saving rules exercises more of the conversion.
  setenv("TZ", "America/New_York", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EpochMs ms = 0;
  const std::size_t head = size < sizeof ms ? size : sizeof ms;
  std::memcpy(&ms, data, head);
  const std::string pattern(reinterpret_cast<const char*>(data) + head, size - head);
  const std::string text = FormatEpochMs(ms, pattern);
  const std::string literal = pattern.substr(0, pattern.find('\0'));
  if (literal.find('%') == std::string::npos && !text.empty() && text != literal) {
    std::abort();
  }
  return 0;
}
