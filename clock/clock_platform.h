#pragma once

// What the time texts need of the platform's run-time library, one file per
// platform (linux/, win32/).

#include <cstddef>
#include <ctime>

// `seconds` since 1970 as local time of the current zone, into `local`
// (reentrant); false when the conversion fails.
bool ToLocalTime(std::time_t seconds, std::tm& local);

// strftime in the "C" locale, whatever the process locale is; the count of
// bytes written without the NUL, 0 when the expansion did not fit.
std::size_t StrftimeC(char* buffer, std::size_t size, const char* pattern, const std::tm& local);
