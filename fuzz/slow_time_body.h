// The time body's rules read one character at a time, with the bound checked
// on every digit: the oracle the fuzz targets hold the real readers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "time_service.h"

// The text up to its first NUL, leading white space, an optional sign, then
// decimal digits; -1 without digits or outside 64 bits. With END, where the
// digits stopped.
inline EpochMs SlowParse(std::string_view body, std::size_t* end = nullptr) {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < body.size() ? body[k] : '\0'; };
  while (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r')) ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  if (at(i) < '0' || at(i) > '9') return -1;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t{INT64_MAX};
  std::uint64_t magnitude = 0;
  for (; at(i) >= '0' && at(i) <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(at(i) - '0');
    if (magnitude > (limit - digit) / 10) return -1;
    magnitude = magnitude * 10 + digit;
  }
  if (end != nullptr) *end = i;
  return static_cast<EpochMs>(negative ? 0 - magnitude : magnitude);
}
