// The Windows command interpreter's date order and separator, from the user's
// regional settings as GetLocaleInfoEx gives them.
#include "date_format.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Order = DateFormat::Order;

// Checks two pure functions against tables of the values that Windows locale queries would return,
// so no real locale is read. DateFormatFromLocale gets the short-date pattern, the order code and
// the separator as UTF-16 strings, and must give the command interpreter's date order and
// separator. LastTwoDigitYearOfCalendar gets a calendar number and a lookup from calendar to
// two-digit year maximum, and must give the last year a two-digit year names. Each test loops over
// its table under SCOPED_TRACE, so a failure names its row.
struct LocaleCase {
  const char* what;
  std::u16string shortDate;  // LOCALE_SSHORTDATE
  std::u16string idate;      // LOCALE_IDATE
  std::u16string sdate;      // LOCALE_SDATE
  DateFormat expected;
};

// The rows show the fallbacks. A separator that is not accepted gives way to the pattern's own, as
// ^ with dd.MM.yyyy gives "."; failing that, it becomes "/". An unknown order code, or nothing
// readable, leaves month-day-year.
TEST(DateFormatFromLocale, OrderAndSeparatorOfTheUsersShortDate) {
  const LocaleCase cases[] = {
      {"en-US", u"M/d/yyyy", u"0", u"/", {Order::MonthDayYear, "/"}},
      {"en-GB", u"dd/MM/yyyy", u"1", u"/", {Order::DayMonthYear, "/"}},
      {"de-DE", u"dd.MM.yyyy", u"1", u".", {Order::DayMonthYear, "."}},
      {"nl-NL", u"d-M-yyyy", u"1", u"-", {Order::DayMonthYear, "-"}},
      {"ja-JP", u"yyyy/MM/dd", u"2", u"/", {Order::YearMonthDay, "/"}},
      {"sv-SE", u"yyyy-MM-dd", u"2", u"-", {Order::YearMonthDay, "-"}},
      {"hu-HU", u"yyyy. MM. dd.", u"2", u". ", {Order::YearMonthDay, ". "}},
      {"fa-IR (Gregorian numbers)", u"dd/MM/yyyy", u"1", u"/", {Order::DayMonthYear, "/"}},
      // Without LOCALE_IDATE and LOCALE_SDATE the pattern tells both.
      {"pattern only, year first", u"yyyy.MM.dd", u"", u"", {Order::YearMonthDay, "."}},
      {"pattern only, day first", u"d-MMM-yy", u"", u"", {Order::DayMonthYear, "-"}},
      {"quoted literals skipped", u"'day' dd'/'MM/yyyy", u"", u"", {Order::DayMonthYear, "/"}},
      // Nothing the interpreter would read as an operator ever reaches the line.
      {"unsafe separator", u"dd&MM&yyyy", u"1", u"&", {Order::DayMonthYear, "/"}},
      {"unsafe separator, safe pattern", u"dd.MM.yyyy", u"1", u"^", {Order::DayMonthYear, "."}},
      {"separator too long", u"dd----MM----yyyy", u"1", u"----", {Order::DayMonthYear, "/"}},
      {"letters as separator", u"ddxMMxyyyy", u"1", u"x", {Order::DayMonthYear, "/"}},
      {"nothing readable", u"", u"", u"", {Order::MonthDayYear, "/"}},
      {"unknown order code", u"M/d/yyyy", u"7", u"/", {Order::MonthDayYear, "/"}},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    const DateFormat got = DateFormatFromLocale(c.shortDate, c.idate, c.sdate);
    EXPECT_EQ(got.order, c.expected.order);
    EXPECT_EQ(got.separator, c.expected.separator);
  }
}

struct CalendarCase {
  const char* what;
  unsigned calendar;                        // LOCALE_ICALENDARTYPE, 0 when unreadable
  std::map<unsigned, unsigned> yearMaxima;  // CAL_ITWODIGITYEARMAX by calendar; missing: unreadable
  int expected;
};

// Calendars 1 and 2 each use their own maximum, so calendar 2 with 2030 gives 2030. Other
// calendars and an unreadable one take calendar 1's value. A value of 10000, or no calendar 1
// value at all, gives 2029.
TEST(LastTwoDigitYearOfCalendar, TheUsersGregorianWindowElseTheLocalesElseTheNarrowDefault) {
  const CalendarCase cases[] = {
      {"recent Windows", 1, {{1, 2049}}, 2049},
      {"older Windows, or the user's setting", 1, {{1, 2029}}, 2029},
      {"the user moved it far", 1, {{1, 2099}, {2, 2049}}, 2099},
      {"US English Gregorian", 2, {{1, 2049}, {2, 2030}}, 2030},
      {"Gregorian Arabic, unreadable", 10, {{1, 2049}}, 2049},
      // Calendars that count other years: their windows are not Gregorian.
      {"Persian", 22, {{1, 2049}, {22, 1429}}, 2049},
      {"Japanese era", 3, {{1, 2049}, {3, 99}}, 2049},
      {"Thai Buddhist", 7, {{1, 2029}, {7, 2572}}, 2029},
      {"calendar unreadable", 0, {{1, 2049}}, 2049},
      {"out of range", 1, {{1, 10000}}, 2029},
      {"nothing readable", 0, {}, 2029},
      {"no Gregorian value", 22, {{22, 1429}}, 2029},
  };
  for (const CalendarCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A calendar missing from the map answers 0, which the rows treat as unreadable.
    const int got = LastTwoDigitYearOfCalendar(c.calendar, [&](unsigned calendar) -> unsigned {
      const auto found = c.yearMaxima.find(calendar);
      return found == c.yearMaxima.end() ? 0 : found->second;
    });
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
