#pragma once

#include <functional>
#include <string>

#include "press_driver.h"

// How the Windows command interpreter's `date` reads its argument, from the
// user's regional settings: `idate` (LOCALE_IDATE: "0" month-day-year, "1"
// day-month-year, "2" year-month-day) gives the order and `sdate`
// (LOCALE_SDATE) the separator; where either is missing or unusable, the short
// date pattern `shortDate` (LOCALE_SSHORTDATE, e.g. "dd.MM.yyyy") stands in.
// A separator is used only when made of '/', '-', '.', ',' or spaces (at most
// three), never anything the interpreter would read as an operator; otherwise
// "/". With nothing usable at all: month/day/year with "/".
DateFormat DateFormatFromLocale(const std::u16string& shortDate, const std::u16string& idate,
                                const std::u16string& sdate);

// The last of the hundred years in which the Windows command interpreter
// reads a two-digit year: the two-digit year max (CAL_ITWODIGITYEARMAX) of the
// user's calendar `calendar` (LOCALE_ICALENDARTYPE, 0 when unreadable), which
// the user can change, given by `twoDigitYearMax` (0 when unreadable). The
// date names a Gregorian year: for a calendar that counts other years, or
// when the user's calendar has no value, the locale's Gregorian calendar's
// stands in; with neither, 2029, the narrowest default of Windows.
int LastTwoDigitYearOfCalendar(unsigned calendar, const std::function<unsigned(unsigned calendar)>& twoDigitYearMax);
