// The Windows command interpreter's date order and separator, from the user's
// regional settings as GetLocaleInfoEx gives them.
#include "date_format.h"

#include <gtest/gtest.h>

namespace {

using Order = DateFormat::Order;

struct LocaleCase {
  const char* what;
  std::u16string shortDate;  // LOCALE_SSHORTDATE
  std::u16string idate;      // LOCALE_IDATE
  std::u16string sdate;      // LOCALE_SDATE
  DateFormat expected;
};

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

}  // namespace
