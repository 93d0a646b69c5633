#include "time_text.h"

#include <charconv>
#include <chrono>
#include <ctime>

#include "clock_platform.h"

namespace {

constexpr std::size_t kExpansionBufferSize = 100;  // at most 99 bytes and the NUL

template <typename Int>
std::u16string Digits(Int value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 24 bytes hold every 64-bit value
  return WidenAscii(std::string(buffer, end));
}

}  // namespace

EpochMs NowEpochMs() {
  using namespace std::chrono;
  // duration_cast truncates toward zero: the part below a millisecond is dropped.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string FormatEpochMs(EpochMs ms, std::string pattern) {
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (!ToLocalTime(seconds, local)) {
    return {};
  }
  char buffer[kExpansionBufferSize];
  // A count of 0 means the expansion did not fit; the buffer's contents are
  // then unspecified (glibc leaves them unterminated).
  const std::size_t length = StrftimeC(buffer, sizeof buffer, pattern.c_str(), local);
  return std::string(buffer, length);
}

std::u16string WidenAscii(std::string narrow) {
  std::u16string wide;
  wide.reserve(narrow.size());
  for (const char byte : narrow) {
    wide.push_back(static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(byte))));
  }
  return wide;
}

std::u16string DecimalText(std::int64_t value) { return Digits(value); }

std::u16string DecimalText(std::uint64_t value) { return Digits(value); }
