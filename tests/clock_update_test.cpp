#include "clock_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "support/interpreter_fake.h"
#include "support/recording_dialog.h"
#include "support/texts.h"
#include "support/zone.h"
#include "time_text.h"

namespace {

using namespace recording;

constexpr EpochMs kMin = std::numeric_limits<EpochMs>::min();
constexpr EpochMs kMax = std::numeric_limits<EpochMs>::max();

const std::u16string& kSucceeded = texts::kApplied;
const std::u16string& kFailed = texts::kApplyFailed;
const std::string kZoneCommand = "tzutil /s \"Iran Standard Time\"";
const std::string kNotSet = "tempovar: the clock was not set: ";

// 2021-09-18 17:29:46.812 UTC.
constexpr EpochMs kSept18 = 1631986186812;
// Where the fake monotonic clock starts.
constexpr std::int64_t kMonotonicStart = 5'000'000;

// The instant of a UTC date and time, in ms.
EpochMs Utc(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<EpochMs>(timegm(&t)) * 1000 + ms;
}

// A dialog and the simulated computer it presses on.
struct Bench {
  explicit Bench(EpochMs computerMs) : fake(log, computerMs, kMonotonicStart) {}

  // What a measurement taken now would have kept: the service's time for this
  // moment is the computer's clock plus `offsetMs`.
  TimeAnchor MeasuredNow(EpochMs offsetMs) const {
    return {static_cast<EpochMs>(static_cast<std::uint64_t>(fake.computerMs) + static_cast<std::uint64_t>(offsetMs)),
            fake.monotonicMs};
  }
  void Press(const TimeAnchor& measured) {
    anchor = measured;
    UpdateSystemClock(dialog, measured, fake);
  }
  void Press(EpochMs offsetMs) { Press(MeasuredNow(offsetMs)); }

  // The computer's clock minus the service's time now.
  std::int64_t ErrorMs() const {
    return fake.computerMs - (anchor.referenceMs + fake.monotonicMs - anchor.monotonicMs);
  }
  bool Succeeded() const { return !log.empty() && log.back() == OnOK(); }
  // The log without the window serving and the authorisation.
  EventLog Steps() const {
    EventLog steps;
    for (const Event& e : log) {
      if (e.what != "serving" && e.what != "authorize") steps.push_back(e);
    }
    return steps;
  }
  EventLog Lines() const {
    EventLog lines;
    for (const Event& e : log) {
      if (e.what == "run") lines.push_back(e);
    }
    return lines;
  }

  EventLog log;
  RecordingDialog dialog{log};
  InterpreterFake fake;
  TimeAnchor anchor;
};

const Event kGranted{"authorize", "granted", u"", 0};

// A whole successful press: the date line at `dateAt`, the time line at
// `timeAt` (monotonic, after kMonotonicStart), lines that take no time to end
// and `startupMs` to begin; a wait for a midnight until `midnightAt` first,
// when not 0.
EventLog Succeeded(const std::string& dateLine, std::int64_t dateAt, const std::string& timeLine, std::int64_t timeAt,
                   std::int64_t midnightAt = 0, std::int64_t startupMs = 0) {
  EventLog log = {Serving(), kGranted};
  if (midnightAt != 0) {
    log.push_back(Serving());
    log.push_back(Wait(kMonotonicStart + midnightAt));
  }
  const EventLog rest = {Ran(dateLine, kMonotonicStart + dateAt),
                         Serving(),
                         Ran(timeLine, kMonotonicStart + timeAt),
                         Wait(kMonotonicStart + timeAt + 1000),
                         Ran(kZoneCommand, kMonotonicStart + timeAt + 1000 + startupMs),
                         EndPress(),
                         Box(kSucceeded, MessageIcon::Information),
                         OnOK()};
  log.insert(log.end(), rest.begin(), rest.end());
  return log;
}

struct CommandCase {
  const char* name;
  const char* zone;
  EpochMs clock;
  EpochMs offsetMs;
  std::int64_t startupMs;  // the interpreter's, from the call to the line
  const char* dateLine;
  std::int64_t dateAt;  // ms after the press
  const char* timeLine;
  std::int64_t timeAt;
  std::int64_t midnightAt;  // the wait for a midnight ends then; 0: none
};

class CommandLines : public testing::TestWithParam<CommandCase> {};

// Both texts are local time of the current zone and name one second: the
// first whole second at least the lead after the reading, its date run at
// once, its time as it begins. A date line slower than the lead has the time
// line planned again. Near either clock's midnight the press waits until both
// have passed it. The clock ends exactly on the service's time.
TEST_P(CommandLines, OneSecondNamedByBothLines) {
  const CommandCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(c.clock);
  bench.fake.startupMs = c.startupMs;
  bench.Press(c.offsetMs);
  EXPECT_EQ(bench.log, Succeeded(c.dateLine, c.dateAt, c.timeLine, c.timeAt, c.midnightAt, c.startupMs));
  EXPECT_EQ(bench.ErrorMs(), 0);
  EXPECT_TRUE(bench.fake.reports.empty());
}

// 2021-12-31 23:59:59.700 UTC.
constexpr EpochMs kNewYearsEve = 1640995199700;

INSTANTIATE_TEST_SUITE_P(
    Instants, CommandLines,
    testing::Values(
        // 17:29:46.812 + 200 ms: the time line names 17:29:48, 1188 ms later.
        CommandCase{"Utc", "UTC", kSept18, 0, 0, "date 09/18/21", 0, "time 17:29:48", 1188, 0},
        CommandCase{"ClockBehind", "UTC", kSept18 - 3723000, 3723000, 0, "date 09/18/21", 0, "time 17:29:48", 1188, 0},
        CommandCase{"ClockAhead", "UTC", kSept18 + 86400000, -86400000, 0, "date 09/18/21", 0, "time 17:29:48", 1188,
                    0},
        CommandCase{"WholeSecond", "UTC", 1631986186000, 0, 0, "date 09/18/21", 0, "time 17:29:47", 1000, 0},
        CommandCase{"LastMillisecond", "UTC", 1631986186000, 999, 0, "date 09/18/21", 0, "time 17:29:48", 1001, 0},
        // The date line takes 300 ms to run: still in time for 17:29:48.
        CommandCase{"SlowDate", "UTC", kSept18, 0, 300, "date 09/18/21", 300, "time 17:29:48", 1188, 0},
        // 900 ms: the time line is planned again, at 17:29:47.712 + 900 ms.
        CommandCase{"VerySlowDate", "UTC", kSept18, 0, 900, "date 09/18/21", 900, "time 17:29:49", 2188, 0},
        // 17:29:46.812 in Tehran (+04:30 in September 2021).
        CommandCase{"Tehran", "Asia/Tehran", 1631969986812, 0, 0, "date 09/18/21", 0, "time 17:29:48", 1188, 0},
        CommandCase{"TehranAfterMidnight", "Asia/Tehran", 1631997000000 - 500, 500, 0, "date 09/19/21", 0,
                    "time 01:00:01", 1000, 0},
        CommandCase{"NewYork", "America/New_York", kSept18, 0, 0, "date 09/18/21", 0, "time 13:29:48", 1188, 0},
        // 23:59:59.700 on 31 December: the press waits for midnight, then
        // names the new year's first second that it can meet.
        CommandCase{"NewYearsEve", "UTC", kNewYearsEve, 0, 0, "date 01/01/22", 300, "time 00:00:01", 1300, 300},
        CommandCase{"NewYearsEveSlowDate", "UTC", kNewYearsEve, 0, 800, "date 01/01/22", 1100, "time 00:00:02", 2300,
                    300},
        // The service's 23:59:59.700 in Tehran and the computer's 23:59:59.000:
        // the later of the two midnights.
        CommandCase{"NewYearsEveTehran", "Asia/Tehran", 1640982599000, 700, 0, "date 01/01/22", 1000, "time 00:00:01",
                    1300, 1000},
        CommandCase{"BeforeMidnight", "UTC", 1640995198100, 0, 0, "date 01/01/22", 1900, "time 00:00:01", 2900, 1900},
        // 23:59:56.500: three seconds clear of midnight, no wait.
        CommandCase{"ClearOfMidnight", "UTC", 1640995196500, 0, 0, "date 12/31/21", 0, "time 23:59:57", 500, 0},
        // The computer reaches its midnight; the service is at noon.
        CommandCase{"ComputersMidnight", "UTC", 1640995199000, -43200000, 0, "date 12/31/21", 1000, "time 12:00:01",
                    2000, 1000}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* zone;
  EpochMs service;  // the service's time at the press; the computer is an hour behind
  StepOutcome authorization;
  std::deque<int> statuses;  // date, time, zone in turn
  std::deque<std::string> messages;
  int linesRun;
  std::string reason;  // after "tempovar: the clock was not set: "; empty: success
};

class Failures : public testing::TestWithParam<FailureCase> {};

// Every failed press writes one reason line naming its step, pauses once
// (after the last date or time line that ran, or at once when none ran), runs
// nothing after a failed line and shows the failure box; success writes nothing.
TEST_P(Failures, OneReasonLineOnePauseAndTheBox) {
  const FailureCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(c.service - 3600000);
  bench.fake.authorization = c.authorization;
  bench.fake.statuses = c.statuses;
  bench.fake.messages = c.messages;
  bench.Press(3600000);
  EXPECT_EQ(bench.fake.linesRun, c.linesRun);
  const EventLog steps = bench.Steps();
  const auto pauses = std::count_if(steps.begin(), steps.end(), [](const Event& e) { return e.what == "wait until"; });
  EXPECT_EQ(pauses, 1);
  ASSERT_GE(steps.size(), 3u);
  if (c.reason.empty()) {
    EXPECT_TRUE(bench.fake.reports.empty());
    EXPECT_EQ(steps[steps.size() - 2], Box(kSucceeded, MessageIcon::Information));
    EXPECT_EQ(steps.back(), OnOK());
    return;
  }
  EXPECT_EQ(bench.fake.reports, std::vector<std::string>{kNotSet + c.reason});
  // The pause, the end of the press, the line, the box.
  EXPECT_EQ(steps.back(), Box(kFailed, MessageIcon::Error));
  EXPECT_EQ(steps[steps.size() - 2], Report(kNotSet + c.reason));
  EXPECT_EQ(steps[steps.size() - 3], EndPress());
}

const StepOutcome kGrant{0, 0, {}};

INSTANTIATE_TEST_SUITE_P(
    Steps, Failures,
    testing::Values(
        FailureCase{"AllSucceed", "UTC", kSept18, kGrant, {0, 0, 0}, {}, 3, ""},
        FailureCase{"Refused",
                    "UTC",
                    kSept18,
                    {-1, 0, "refused or dismissed"},
                    {},
                    {},
                    0,
                    "authorisation: refused or dismissed"},
        FailureCase{"Cancelled",
                    "UTC",
                    kSept18,
                    {-1, 0, "cancelled by the window's close box"},
                    {},
                    {},
                    0,
                    "authorisation: cancelled by the window's close box"},
        FailureCase{"TimedOut",
                    "UTC",
                    kSept18,
                    {-1, 0, "not answered within 5 minutes"},
                    {},
                    {},
                    0,
                    "authorisation: not answered within 5 minutes"},
        FailureCase{"NotInstalled",
                    "UTC",
                    kSept18,
                    {-1, 0, "/usr/bin/tempovar-cmd is not installed"},
                    {},
                    {},
                    0,
                    "authorisation: /usr/bin/tempovar-cmd is not installed"},
        FailureCase{"OutsideTheYearWindow",
                    "UTC",
                    Utc(2069, 1, 1, 0, 0, 5),
                    kGrant,
                    {},
                    {},
                    0,
                    "the date 2069-01-01 lies outside 1969-2068, the years the interpreter's two-digit year can name"},
        FailureCase{"DateFails",
                    "UTC",
                    kSept18,
                    kGrant,
                    {1},
                    {"tempovar-cmd: date: not permitted"},
                    1,
                    "'date 09/18/21' failed with exit status 1: tempovar-cmd: date: not permitted"},
        FailureCase{"NoInterpreter",
                    "UTC",
                    kSept18,
                    kGrant,
                    {-1},
                    {"pkexec could not be started"},
                    1,
                    "'date 09/18/21' could not be started: pkexec could not be started"},
        FailureCase{"HelperKilled",
                    "UTC",
                    kSept18,
                    kGrant,
                    {0, 137},
                    {"killed by signal 9"},
                    2,
                    "'time 17:29:48' failed with exit status 137: killed by signal 9"},
        FailureCase{"TimeFails", "UTC", kSept18, kGrant, {0, 1}, {}, 2, "'time 17:29:48' failed with exit status 1"},
        FailureCase{"ZoneFails",
                    "UTC",
                    kSept18,
                    kGrant,
                    {0, 0, 1},
                    {},
                    3,
                    "'tzutil /s \"Iran Standard Time\"' failed with exit status 1"},
        // 02:30:00.4 in the second pass of the repeated hour: the interpreter
        // would read 02:30:01 as the first pass.
        FailureCase{"RepeatedHour",
                    "Europe/Berlin",
                    Utc(2026, 10, 25, 1, 30, 0, 400),
                    kGrant,
                    {},
                    {},
                    0,
                    "the local time 2026-10-25 02:30:01 names two instants in the repeated hour of a daylight-saving "
                    "change; the interpreter would set the other one (-3600 s), so no line was run"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The rights come first: a prompt that takes seconds delays the reading of
// the clock, never the time the lines name.
TEST(ClockUpdate, AuthorisationComesBeforeTheClockIsRead) {
  ScopedZone zone("UTC");
  Bench bench(kSept18);
  bench.fake.authorizeTakesMs = 6000;
  bench.Press(0);
  EXPECT_EQ(bench.log, Succeeded("date 09/18/21", 6000, "time 17:29:54", 7188));
  EXPECT_EQ(bench.ErrorMs(), 0);
}

// A press after a failure starts over from a fresh reading and the same
// anchor, whatever the first press left the clock at.
TEST(ClockUpdate, SecondPressReadsTheClockAfresh) {
  ScopedZone zone("UTC");
  Bench bench(kSept18 - 3600000);
  bench.fake.statuses = {0, 1};  // the first press fails at the time line
  bench.fake.lineTakesMs = 2000;
  const TimeAnchor anchor = bench.MeasuredNow(3600000);
  bench.Press(anchor);
  ASSERT_EQ(bench.log.back(), Box(kFailed, MessageIcon::Error));
  // The date line took 2 s: the time line was planned again, for 17:29:49.
  EXPECT_EQ(bench.Lines(),
            (EventLog{Ran("date 09/18/21", kMonotonicStart), Ran("time 17:29:49", kMonotonicStart + 2188)}));

  bench.log.clear();
  bench.Press(anchor);
  EXPECT_TRUE(bench.Succeeded());
  // 2188 + 2000 + 1000 ms after the first reading: 17:29:52. The date line
  // ends at 17:29:54.000 exactly: too near that second to get the time line
  // ready, so it names the next.
  EXPECT_EQ(bench.Lines()[0], Ran("date 09/18/21", kMonotonicStart + 5188));
  EXPECT_EQ(bench.Lines()[1].detail, "time 17:29:55");
  EXPECT_EQ(bench.ErrorMs(), 0);
}

// A date line far slower than the lead (a cold interpreter, a busy machine)
// still sets the clock exactly: the time line is planned again from a fresh
// reading. Should the computer's own time of day reach its midnight before the
// time line could run, the press fails instead of landing a day ahead.
TEST(ClockUpdate, SlowDateLineIsFollowedOnItsDateOrThePressFails) {
  {
    SCOPED_TRACE("4 s date line");
    ScopedZone zone("UTC");  // the press's zone line switches it
    Bench bench(kSept18);
    bench.fake.lineTakesMs = 4000;
    bench.Press(0);
    EXPECT_TRUE(bench.Succeeded());
    EXPECT_EQ(bench.fake.linesRun, 3);
    EXPECT_EQ(bench.ErrorMs(), 0);
    EXPECT_TRUE(bench.fake.reports.empty());
  }
  {
    SCOPED_TRACE("12 s date line across the computer's midnight");
    ScopedZone zone("UTC");
    // The computer an hour behind, 10 s before its midnight: far enough for
    // the plan, not for a 12 s date line.
    Bench bench(Utc(2021, 9, 18, 23, 59, 50));
    bench.fake.lineTakesMs = 12000;
    bench.Press(3600000);
    EXPECT_FALSE(bench.Succeeded());
    EXPECT_EQ(bench.fake.linesRun, 1);
    ASSERT_EQ(bench.fake.reports.size(), 1u);
    EXPECT_NE(bench.fake.reports[0].find("no second of its date was left"), std::string::npos) << bench.fake.reports[0];
  }
}

struct StepCase {
  const char* name;
  EpochMs reference;           // the service's answer at measurement
  EpochMs clockBehindMs;       // how far the computer's clock was behind it
  std::deque<int> firstPress;  // exit statuses of a first, failing press (none: no first press)
  std::int64_t waitMs;         // time passing before the press
  std::int64_t stepMs;         // somebody sets the computer's clock by this much meanwhile
  const char* dateLine;
  const char* timeLine;
};

class RightTime : public testing::TestWithParam<StepCase> {};

// The lines name the service's time plus the time elapsed since measuring,
// and the clock ends on the right time: also after a first press that set the
// clock and then failed at the zone, after the clock was stepped, and across a
// suspend.
TEST_P(RightTime, WhateverHappenedToTheClockSinceMeasuring) {
  const StepCase& c = GetParam();
  ScopedZone zone("UTC");
  Bench bench(c.reference - c.clockBehindMs);
  const TimeAnchor anchor{c.reference, bench.fake.monotonicMs};
  if (!c.firstPress.empty()) {
    bench.fake.statuses = c.firstPress;
    bench.Press(anchor);
    ASSERT_EQ(bench.log.back(), Box(kFailed, MessageIcon::Error));
    setenv("TZ", "UTC", 1);  // the failed zone line left it
  }
  bench.fake.Advance(c.waitMs);
  bench.fake.computerMs += c.stepMs;
  bench.log.clear();
  bench.Press(anchor);

  const EventLog lines = bench.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].detail, c.dateLine);
  EXPECT_EQ(lines[1].detail, c.timeLine);
  EXPECT_EQ(bench.ErrorMs(), 0);
  EXPECT_TRUE(bench.Succeeded());
}

// 2021-12-31 23:59:00.000 UTC.
constexpr EpochMs kNewYearsEveMinute = 1640995140000;

INSTANTIATE_TEST_SUITE_P(
    Clocks, RightTime,
    testing::Values(
        // 17:29:46.812 + 30 s, and the first second 200 ms on.
        StepCase{"NeverChanged", kSept18, 120000, {}, 30000, 0, "date 09/18/21", "time 17:30:18"},
        // The first press set the date and the time, then the zone failed:
        // the clock is right already, and stays right.
        StepCase{"SetByAFirstPress", kSept18, 120000, {0, 0, 1}, 30000, 0, "date 09/18/21", "time 17:30:20"},
        // The second press comes at 23:59:52: clear of midnight.
        StepCase{"SetByAFirstPressNearMidnight",
                 kNewYearsEveMinute,
                 120000,
                 {0, 0, 1},
                 50000,
                 0,
                 "date 12/31/21",
                 "time 23:59:53"},
        StepCase{"SteppedForward", kSept18, 120000, {}, 30000, 7200000, "date 09/18/21", "time 17:30:18"},
        StepCase{"SteppedBack", kSept18, -5000, {}, 30000, -86400000, "date 09/18/21", "time 17:30:18"},
        // Eight hours suspended: the monotonic clock counts them.
        StepCase{"Suspended", kSept18, 120000, {}, 8 * 3600000, 0, "date 09/19/21", "time 01:29:48"}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  const char* zone;
  TimeAnchor anchor;
  std::int64_t waitMs;  // since the measurement
};

class Refused : public testing::TestWithParam<RefusedCase> {};

// A corrected instant past either end of EpochMs, or in a year that the
// two-digit date text cannot name (outside 1969..2068), runs no line.
TEST_P(Refused, RunsNoLineAndReportsFailureAfterThePause) {
  const RefusedCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(kSept18);
  bench.fake.Advance(c.waitMs);
  bench.Press(c.anchor);
  EXPECT_EQ(bench.fake.linesRun, 0);
  EXPECT_EQ(bench.fake.reports.size(), 1u);
  EXPECT_EQ(bench.log.back(), Box(kFailed, MessageIcon::Error));
}

INSTANTIATE_TEST_SUITE_P(
    Instants, Refused,
    testing::Values(RefusedCase{"SumAboveMax", "UTC", {kMax, kMonotonicStart}, 1},
                    RefusedCase{"MonotonicApartBeyondRange", "UTC", {kSept18, kMin}, 0},
                    // 1968-12-31 23:59:50 and 2069-01-01 00:00:00.
                    RefusedCase{"Year1968", "UTC", {-31536010000, kMonotonicStart}, 0},
                    RefusedCase{"Year2069", "UTC", {3124224000000, kMonotonicStart}, 0},
                    RefusedCase{"Year2069AfterWaiting", "UTC", {3124223999999, kMonotonicStart}, 1},
                    // Near the end of 2068 the press waits for midnight, which is in 2069.
                    RefusedCase{"Year2068LastSecond", "UTC", {3124223999000, kMonotonicStart}, 0},
                    // The year that counts is the local one: 2069 in Tehran, 2068 in UTC.
                    RefusedCase{"Year2069Tehran", "Asia/Tehran", {3124211400000, kMonotonicStart}, 0},
                    RefusedCase{"Year1968Tehran", "Asia/Tehran", {-31548610000, kMonotonicStart}, 0},
                    RefusedCase{"FarFuture", "UTC", {32535295200000, kMonotonicStart}, 0}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

struct YearWindowCase {
  const char* name;
  const char* zone;
  int lastYear;          // the interpreter reads two-digit years as lastYear - 99 .. lastYear
  EpochMs corrected;     // at the press
  const char* dateLine;  // nullptr: refused, no line runs
};

class YearWindows : public testing::TestWithParam<YearWindowCase> {};

// The date goes out only when the interpreter's own two-digit year window
// reads it as the right year: the last year the user's Windows settings give
// (2029 on older versions, 2049 on recent ones) or tempovar-cmd's 2068; the
// first and last years of each window are set.
TEST_P(YearWindows, DateRunsOnlyWhenItsTwoDigitYearIsReadRight) {
  const YearWindowCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(kSept18);
  bench.fake.lastYear = c.lastYear;
  bench.Press(TimeAnchor{c.corrected, kMonotonicStart});
  if (c.dateLine == nullptr) {
    EXPECT_EQ(bench.fake.linesRun, 0);
    EXPECT_EQ(bench.log.back(), Box(kFailed, MessageIcon::Error));
  } else {
    ASSERT_FALSE(bench.Lines().empty());
    EXPECT_EQ(bench.Lines()[0].detail, c.dateLine);
    EXPECT_EQ(bench.ErrorMs(), 0);
    EXPECT_TRUE(bench.Succeeded());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, YearWindows,
    testing::Values(YearWindowCase{"Year1969", "UTC", 2068, -31536000000, "date 01/01/69"},
                    YearWindowCase{"Year2068", "UTC", 2068, 3124223990000, "date 12/31/68"},
                    YearWindowCase{"Year1969Tehran", "Asia/Tehran", 2068, -31548600000, "date 01/01/69"},
                    YearWindowCase{"Year2068Tehran", "Asia/Tehran", 2068, 3124211390000, "date 12/31/68"},
                    YearWindowCase{"To2029Last", "UTC", 2029, 1893455990000, "date 12/31/29"},
                    YearWindowCase{"To2029Mid2029", "UTC", 2029, 1874996130000, "date 06/01/29"},
                    YearWindowCase{"To2029First", "UTC", 2029, -1262304000000, "date 01/01/30"},
                    YearWindowCase{"To2029After", "UTC", 2029, 1893456000000, nullptr},
                    YearWindowCase{"To2029In2031", "UTC", 2029, 1938068130000, nullptr},
                    YearWindowCase{"To2029Before", "UTC", 2029, -1262304010000, nullptr},
                    YearWindowCase{"To2029Today", "UTC", 2029, kSept18, "date 09/18/21"},
                    YearWindowCase{"To2049Last", "UTC", 2049, 2524607990000, "date 12/31/49"},
                    YearWindowCase{"To2049In2031", "UTC", 2049, 1938068130000, "date 06/01/31"},
                    YearWindowCase{"To2049First", "UTC", 2049, -631152000000, "date 01/01/50"},
                    YearWindowCase{"To2049After", "UTC", 2049, 2524608000000, nullptr},
                    YearWindowCase{"To2049Before", "UTC", 2049, -631152010000, nullptr},
                    YearWindowCase{"To2068In2050", "UTC", 2068, 2524608000000, "date 01/01/50"},
                    YearWindowCase{"To2068After", "UTC", 2068, 3124224000000, nullptr}),
    [](const testing::TestParamInfo<YearWindowCase>& info) { return std::string(info.param.name); });

// The date in the order and with the separator the interpreter reads; the
// time text and the rest of the press do not change.
TEST(ClockUpdate, DateLineFollowsTheInterpretersDateFormat) {
  using Order = DateFormat::Order;
  const struct {
    DateFormat format;
    const char* dateLine;
  } cases[] = {
      {{Order::MonthDayYear, "/"}, "date 09/18/21"}, {{Order::DayMonthYear, "/"}, "date 18/09/21"},
      {{Order::DayMonthYear, "."}, "date 18.09.21"}, {{Order::YearMonthDay, "-"}, "date 21-09-18"},
      {{Order::MonthDayYear, "-"}, "date 09-18-21"}, {{Order::YearMonthDay, ". "}, "date 21. 09. 18"},
      {{Order::DayMonthYear, "%"}, "date 18%09%21"},
  };
  ScopedZone zone("UTC");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dateLine);
    setenv("TZ", "UTC", 1);                         // the last press's zone line switched it
    Bench bench(kSept18 - EpochMs{86400000} * 40);  // forty days behind: only the date line moves it
    bench.fake.dateFormat = c.format;
    bench.Press(EpochMs{86400000} * 40);
    EXPECT_EQ(bench.log, Succeeded(c.dateLine, 0, "time 17:29:48", 1188));
    EXPECT_EQ(bench.ErrorMs(), 0);
  }
}

// ---- The press is right in every case: the table, printed ----

struct PressRow {
  std::string row;
  int presses = 0;
  int succeeded = 0;
  std::int64_t worstErrorMs = 0;
  void Add(const Bench& bench) {
    ++presses;
    if (bench.Succeeded()) ++succeeded;
    worstErrorMs = std::max(worstErrorMs, std::abs(bench.ErrorMs()));
  }
};

// One press on a computer whose clock is `aheadMs` ahead of the service's
// `service`, an interpreter that takes 40 ms to begin a line and 10 ms to end.
Bench& PressAt(Bench& bench, EpochMs service) {
  bench.fake.startupMs = 40;
  bench.fake.lineTakesMs = 10;
  bench.Press(TimeAnchor{service, bench.fake.monotonicMs});
  return bench;
}

TEST(PressTable, EveryRowEndsOnTheServicesTime) {
  std::vector<PressRow> rows;
  const auto print = [&] {
    std::printf("%-48s %8s %15s  %s\n", "row", "presses", "worst error ms", "outcome");
    for (const PressRow& r : rows) {
      std::printf("%-48s %8d %15lld  %d success boxes\n", r.row.c_str(), r.presses,
                  static_cast<long long>(r.worstErrorMs), r.succeeded);
    }
  };
  // The computer's own midnight during the wait, its clock ahead of the
  // service: presses every 10 ms across its last two seconds (Tehran).
  for (const std::int64_t aheadMs : {700, 30000, 3600000}) {
    ScopedZone zone("Asia/Tehran");
    PressRow row{"computer's midnight, computer " + std::to_string(aheadMs) + " ms ahead"};
    // 2026-03-01 00:00 in Tehran (+03:30).
    const EpochMs midnight = Utc(2026, 2, 28, 20, 30, 0);
    for (EpochMs computer = midnight - 2000; computer < midnight; computer += 10) {
      Bench bench(computer);
      row.Add(PressAt(bench, computer - aheadMs));
      setenv("TZ", "Asia/Tehran", 1);
    }
    rows.push_back(row);
  }
  // The service's midnight, the computer equal, 500 ms ahead and 500 ms behind.
  for (const std::int64_t aheadMs : {0, 500, -500}) {
    ScopedZone zone("Asia/Tehran");
    PressRow row{"service's midnight, computer " + std::to_string(aheadMs) + " ms ahead"};
    const EpochMs midnight = Utc(2026, 2, 28, 20, 30, 0);
    for (EpochMs service = midnight - 2000; service < midnight; service += 10) {
      Bench bench(service + aheadMs);
      row.Add(PressAt(bench, service));
      setenv("TZ", "Asia/Tehran", 1);
    }
    rows.push_back(row);
  }
  // The zone changed between two presses (TZ changed without tzset: only a
  // fresh reading at the press sees it); the first failed at its zone line.
  {
    ScopedZone zone("UTC");
    PressRow row{"zone changed between two presses (UTC, New York)"};
    Bench bench(kSept18 - 16 * 3600000);
    bench.fake.statuses = {0, 0, 1};
    PressAt(bench, kSept18);
    EXPECT_EQ(bench.log.back(), Box(kFailed, MessageIcon::Error));
    setenv("TZ", "America/New_York", 1);
    bench.fake.computerMs -= 5 * 3600000;
    bench.log.clear();
    row.Add(PressAt(bench, kSept18 + 5000));
    EXPECT_EQ(bench.Lines()[1].detail, "time 13:29:53");
    rows.push_back(row);
  }
  // The first and the second pass of the repeated hour (Berlin, 25 October
  // 2026, 02:30:00.4): the second fails, running nothing.
  const bool firstPassSucceeded = [&] {
    ScopedZone zone("Europe/Berlin");
    PressRow row{"repeated hour, first pass (CEST)"};
    Bench bench(Utc(2026, 10, 25, 0, 30, 0, 400) - 90000);
    row.Add(PressAt(bench, Utc(2026, 10, 25, 0, 30, 0, 400)));
    rows.push_back(row);
    return bench.Succeeded();
  }();
  {
    ScopedZone zone("Europe/Berlin");
    PressRow row{"repeated hour, second pass (CET): refused"};
    Bench bench(Utc(2026, 10, 25, 1, 30, 0, 400) - 90000);
    PressAt(bench, Utc(2026, 10, 25, 1, 30, 0, 400));
    ++row.presses;
    EXPECT_EQ(bench.fake.linesRun, 0);
    EXPECT_EQ(bench.fake.reports.size(), 1u);
    EXPECT_EQ(bench.log.back(), Box(kFailed, MessageIcon::Error));
    rows.push_back(row);
  }
  print();
  EXPECT_TRUE(firstPassSucceeded);
  for (const PressRow& r : rows) {
    SCOPED_TRACE(r.row);
    if (r.row.find("refused") != std::string::npos) continue;
    EXPECT_EQ(r.succeeded, r.presses);
    EXPECT_LE(r.worstErrorMs, 25);
  }
}

}  // namespace
