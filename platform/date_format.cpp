/*
 * Works out how the command interpreter's `date` orders and separates its fields, and the last
 * year of its two-digit-year window, from locale values passed in as strings. The order and the
 * separator are chosen independently: the explicit locale value comes first, then the short date
 * pattern with its quoted literals removed, and otherwise the format keeps its own defaults. The
 * year comes from a lookup the caller supplies. It is tried for the user's calendar when that is a
 * Gregorian one, then for calendar 1, and falls back to 2029.
 */
#include "date_format.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

using Order = DateFormat::Order;

std::optional<Order> OrderFromIdate(const std::u16string& idate) {
  if (idate == u"0") return Order::MonthDayYear;
  if (idate == u"1") return Order::DayMonthYear;
  if (idate == u"2") return Order::YearMonthDay;
  return std::nullopt;
}

// The pattern without its quoted literals ('...', with '' for a quote).
std::u16string Unquoted(const std::u16string& pattern) {
  // A quote flips the quoted state and is never copied, so '' inside or outside a literal drops
  // out: "dd'.'MM" gives "ddMM" and "d''M" gives "dM".
  std::u16string out;
  bool quoted = false;
  for (const char16_t c : pattern) {
    if (c == u'\'') {
      quoted = !quoted;
    } else if (!quoted) {
      out += c;
    }
  }
  return out;
}

std::optional<Order> OrderFromPattern(const std::u16string& pattern) {
  const std::u16string text = Unquoted(pattern);
  const std::size_t d = text.find(u'd');
  const std::size_t m = text.find(u'M');
  const std::size_t y = text.find(u'y');
  // Only the first occurrence of each letter counts: "dd.MM.yyyy" gives d=0, M=3, y=6, so
  // day-month-year; a pattern such as "MM/yyyy/dd" matches none of the three orders and yields
  // nullopt.
  if (d == std::u16string::npos || m == std::u16string::npos || y == std::u16string::npos) return std::nullopt;
  if (m < d && d < y) return Order::MonthDayYear;
  if (d < m && m < y) return Order::DayMonthYear;
  if (y < m && m < d) return Order::YearMonthDay;
  return std::nullopt;
}

// The text between the pattern's first field and the next one.
std::u16string SeparatorFromPattern(const std::u16string& pattern) {
  const std::u16string text = Unquoted(pattern);
  const auto isField = [](char16_t c) { return c == u'd' || c == u'M' || c == u'y'; };
  std::size_t i = 0;
  while (i < text.size() && !isField(text[i])) ++i;
  while (i < text.size() && isField(text[i])) ++i;
  // The text is skipped up to the first field letter, then over that run of letters, and what
  // follows up to the next letter is the separator: "yyyy-MM-dd" gives "-"; "yyyyMMdd" gives an
  // empty separator, which Usable then refuses.
  std::u16string separator;
  while (i < text.size() && !isField(text[i])) separator += text[i++];
  return separator;
}

std::optional<std::string> Usable(const std::u16string& separator) {
  // Each accepted character is ASCII, so the narrowing cast below keeps its value.
  if (separator.empty() || separator.size() > 3) return std::nullopt;
  std::string narrow;
  for (const char16_t c : separator) {
    if (c != u'/' && c != u'-' && c != u'.' && c != u',' && c != u' ') return std::nullopt;
    narrow += static_cast<char>(c);
  }
  return narrow;
}

}  // namespace

DateFormat DateFormatFromLocale(const std::u16string& shortDate, const std::u16string& idate,
                                const std::u16string& sdate) {
  DateFormat format;
  // An idate that picks the order does not stop the pattern from supplying the separator, and the
  // reverse.
  if (const auto order = OrderFromIdate(idate)) {
    format.order = *order;
  } else if (const auto fromPattern = OrderFromPattern(shortDate)) {
    format.order = *fromPattern;
  }
  if (const auto separator = Usable(sdate)) {
    format.separator = *separator;
  } else if (const auto fromPattern = Usable(SeparatorFromPattern(shortDate))) {
    format.separator = *fromPattern;
  }
  return format;
}

int LastTwoDigitYearOfCalendar(unsigned calendar, const std::function<unsigned(unsigned calendar)>& twoDigitYearMax) {
  // CAL_GREGORIAN, CAL_GREGORIAN_US, CAL_GREGORIAN_ME_FRENCH,
  // CAL_GREGORIAN_ARABIC, CAL_GREGORIAN_XLIT_ENGLISH, CAL_GREGORIAN_XLIT_FRENCH.
  constexpr unsigned kGregorian[] = {1, 2, 9, 10, 11, 12};
  constexpr int kOlderWindowsDefault = 2029;
  constexpr unsigned kLastYear = 9999;
  // A year of 0 is the lookup's way of saying the value could not be read.
  const auto usable = [](unsigned year) { return year > 0 && year <= kLastYear; };
  if (std::find(std::begin(kGregorian), std::end(kGregorian), calendar) != std::end(kGregorian)) {
    if (const unsigned year = twoDigitYearMax(calendar); usable(year)) return static_cast<int>(year);
  }
  // A calendar of 1 was already looked up above, so it is not asked for twice; a non-Gregorian
  // calendar such as 6 goes straight to calendar 1's value.
  if (calendar != kGregorian[0]) {
    if (const unsigned year = twoDigitYearMax(kGregorian[0]); usable(year)) return static_cast<int>(year);
  }
  return kOlderWindowsDefault;
}
