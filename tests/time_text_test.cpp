#include "time_text.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <fstream>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/zone.h"

namespace {

constexpr const char* kDisplay = "%Y-%m-%d %H:%M:%S";

struct FormatCase {
  const char* zone;
  EpochMs ms;
  const char* pattern;
  const char* expected;
};

class FormatEpochMsTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatEpochMsTest, GivesLocalTimeText) {
  const FormatCase& c = GetParam();
  ScopedZone zone(c.zone);
  EXPECT_EQ(FormatEpochMs(c.ms, c.pattern), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, FormatEpochMsTest,
    testing::Values(
        // Milliseconds are dropped, never rounded.
        FormatCase{"UTC", 1623761107999, kDisplay, "2021-06-15 12:45:07"},
        FormatCase{"UTC", 1623761107999, "%x", "06/15/21"}, FormatCase{"UTC", 1623761107999, "%X", "12:45:07"},
        // -999..999 all truncate toward zero to second 0.
        FormatCase{"UTC", 999, kDisplay, "1970-01-01 00:00:00"}, FormatCase{"UTC", 0, kDisplay, "1970-01-01 00:00:00"},
        FormatCase{"UTC", -999, kDisplay, "1970-01-01 00:00:00"}, FormatCase{"UTC", 1, kDisplay, "1970-01-01 00:00:00"},
        // Outside 1970..3000 the conversion still works on this platform.
        FormatCase{"UTC", -1000, kDisplay, "1969-12-31 23:59:59"},
        FormatCase{"UTC", -86400000LL * 365 * 100, kDisplay, "1870-01-25 00:00:00"},
        FormatCase{"UTC", 32535295200000, kDisplay, "3001-01-01 22:00:00"},
        // Asia/Tehran kept daylight saving until 2022: +04:30 in June 2021, +03:30 in January.
        FormatCase{"Asia/Tehran", 1623761107999, kDisplay, "2021-06-15 17:15:07"},
        FormatCase{"Asia/Tehran", 1610712000000, kDisplay, "2021-01-15 15:30:00"},
        FormatCase{"Asia/Tehran", 1632000586812, "%x", "09/19/21"},
        FormatCase{"Asia/Tehran", 1632000586812, "%X", "01:59:46"},
        // America/New_York: -04:00 in summer, -05:00 in winter.
        FormatCase{"America/New_York", 1623761107999, kDisplay, "2021-06-15 08:45:07"},
        FormatCase{"America/New_York", 1610712000000, kDisplay, "2021-01-15 07:00:00"},
        // 23:59:59.700 on 31 December stays on that date and second.
        FormatCase{"UTC", 1640995199700, "%x", "12/31/21"}, FormatCase{"UTC", 1640995199700, "%X", "23:59:59"}));

TEST(FormatEpochMs, GivesEmptyTextWhenExpansionExceeds99Bytes) {
  ScopedZone zone("UTC");
  EXPECT_EQ(FormatEpochMs(0, std::string(150, 'a')), "");
  EXPECT_EQ(FormatEpochMs(0, std::string(100, 'a')), "");
  EXPECT_EQ(FormatEpochMs(0, std::string(99, 'a')), std::string(99, 'a'));
  // 10 x "%Y-%m-%d " is 110 bytes of text.
  std::string pattern;
  for (int i = 0; i < 10; ++i) pattern += "%Y-%m-%d ";
  EXPECT_EQ(FormatEpochMs(0, pattern), "");
}

TEST(FormatEpochMs, PatternTextIsCopiedAndEmptyPatternGivesEmptyText) {
  ScopedZone zone("UTC");
  EXPECT_EQ(FormatEpochMs(0, ""), "");
  EXPECT_EQ(FormatEpochMs(0, "date %% %Y"), "date % 1970");
}

// The window framework sets the process locale from the environment; the texts
// (and so the date and time command lines) must still have the "C" form.
TEST(FormatEpochMs, IgnoresTheProcessLocale) {
  const char* dir = std::getenv("TEMPOVAR_TEST_LOCALES");
  ASSERT_NE(dir, nullptr) << "the test locales are made by the locales fixture";
  setenv("LOCPATH", dir, 1);
  ScopedZone zone("UTC");
  for (const char* name : {"en_GB.UTF-8", "fa_IR.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(name);
    setenv("LC_ALL", name, 1);
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    // The locale really is in force: its own date form is not the "C" one.
    ASSERT_STRNE(nl_langinfo(D_FMT), "%m/%d/%y");
    EXPECT_EQ(FormatEpochMs(1631986186812, kDisplay), "2021-09-18 17:29:46");
    EXPECT_EQ(FormatEpochMs(1631986186812, "%x"), "09/18/21");
    EXPECT_EQ(FormatEpochMs(1631986186812, "%X"), "17:29:46");
  }
  std::setlocale(LC_ALL, "C");
  unsetenv("LC_ALL");
}

TEST(NowEpochMs, FollowsTheRealTimeClockInMilliseconds) {
  // The real-time clock itself (std::time reads a coarser one that may lag
  // behind it across a second's edge).
  const EpochMs before = NowEpochMs();
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const EpochMs after = NowEpochMs();
  const EpochMs wallMs = static_cast<EpochMs>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;
  EXPECT_LE(before, wallMs);
  EXPECT_LE(wallMs, after);
}

// Milliseconds since the machine started, as /proc/uptime counts them in
// seconds. (Both include suspended time; a test cannot suspend the machine,
// so it checks only that they agree.)
TEST(MonotonicMs, AgreesWithTheUptime) {
  const std::int64_t before = MonotonicMs();
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  ASSERT_TRUE(uptime >> seconds);
  const std::int64_t after = MonotonicMs();
  EXPECT_LE(before, after);
  EXPECT_LE(before / 1000, static_cast<std::int64_t>(seconds) + 1);
  EXPECT_GE(after / 1000 + 1, static_cast<std::int64_t>(seconds));
}

TEST(WidenAscii, GivesOneUnitPerByte) {
  EXPECT_EQ(WidenAscii(""), u"");
  EXPECT_EQ(WidenAscii("A"), u"\u0041");
  EXPECT_EQ(WidenAscii("\xE9"), u"\uFFE9");
  EXPECT_EQ(WidenAscii("\x7F\x80\xFF"), u"\u007F\uFF80\uFFFF");
  EXPECT_EQ(WidenAscii(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(WidenAscii("2021-06-15 12:45:07"), u"2021-06-15 12:45:07");
}

TEST(DecimalText, HasNoPaddingGroupingOrPlusSign) {
  EXPECT_EQ(DecimalText(std::int64_t{0}), u"0");
  EXPECT_EQ(DecimalText(std::int64_t{-5}), u"-5");
  EXPECT_EQ(DecimalText(std::int64_t{877}), u"877");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::int64_t>::max()), u"9223372036854775807");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808");
  EXPECT_EQ(DecimalText(std::uint64_t{9223372036854775808ULL}), u"9223372036854775808");
}

}  // namespace
