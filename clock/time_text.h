#pragma once

#include <cstdint>
#include <string>

#include "epoch_ms.h"

// The computer's real-time clock now, truncated toward zero to whole milliseconds.
EpochMs NowEpochMs();

// A clock that nothing can set and that keeps counting while the computer is
// suspended (CLOCK_BOOTTIME on Linux, GetTickCount64 on Windows), in whole
// milliseconds. Only the difference of two readings means anything.
std::int64_t MonotonicMs();

// Returns once MonotonicMs() has reached `monotonicMs`, within a millisecond
// or two; at once when it already has.
void SleepUntilMonotonic(std::int64_t monotonicMs);

// `ms` (truncated toward zero to whole seconds) as local time of the current
// zone, expanded through the strftime `pattern` in the "C" locale, whatever the
// process locale is. An expansion longer than 99 bytes gives the empty text.
std::string FormatEpochMs(EpochMs ms, std::string pattern);

// One UTF-16 unit per byte: 0x00-0x7F as themselves, 0x80-0xFF as 0xFF00 + byte
// (the byte read as signed and widened), never as Latin-1.
std::u16string WidenAscii(std::string narrow);

// ASCII decimal digits, a leading '-' for negative values; no grouping, no padding.
std::u16string DecimalText(std::int64_t value);
std::u16string DecimalText(std::uint64_t value);
