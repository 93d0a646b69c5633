#include "clock_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <limits>
#include <stop_token>
#include <string>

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

// 2021-09-18 17:29:46.812 UTC.
constexpr EpochMs kSept18 = 1631986186812;
// Where the fake monotonic clock starts.
constexpr std::int64_t kMonotonicStart = 5'000'000;

// A held interpreter let go at the monotonic moment `at`.
Event Release(std::int64_t at) { return {"release at", "", u"", at}; }

// The recording fakes around one dialog; each command takes `commandTakesMs`
// of the fake clocks, its interpreter begins `startupMs` after it was started,
// and the authorisation takes `authorizeTakesMs`.
struct Bench {
  Bench(EpochMs clockStart, std::deque<int> exitStatuses = {}, std::int64_t commandTakesMs = 0)
      : clock(log, clockStart, kMonotonicStart),
        system(log, clock, std::move(exitStatuses), commandTakesMs),
        sleep(log, clock) {}

  // What a measurement taken now would have kept: the service's time for this
  // moment is the computer's clock plus `offsetMs`.
  TimeAnchor MeasuredNow(EpochMs offsetMs) const {
    return {static_cast<EpochMs>(static_cast<std::uint64_t>(clock.Peek()) + static_cast<std::uint64_t>(offsetMs)),
            clock.PeekMonotonic()};
  }

  void Press(const TimeAnchor& anchor) {
    ClockUpdatePlatform platform;
    platform.authorize = [this](std::stop_token) {
      clock.Advance(authorizeTakesMs);
      log.push_back(Authorize(authorizeGrants));
      return authorizeGrants;
    };
    platform.monotonicNow = [this] { return clock.ReadMonotonic(); };
    platform.system = [this](const std::string& line) { return system.Run(line); };
    platform.systemStarted = [this](const std::string& line, std::int64_t& startedAt) {
      startedAt = clock.PeekMonotonic() + startupMs;
      return system.Run(line);
    };
    if (holdsInterpreter) {
      platform.systemAt = [this](const std::string& line, std::int64_t releaseAt, std::int64_t& startup) {
        log.push_back(Release(releaseAt));
        clock.Advance(std::max<std::int64_t>(0, releaseAt - clock.PeekMonotonic()));
        startup = startupMs;
        return system.Run(line);
      };
    }
    platform.sleep = [this](int ms) { sleep.Pause(ms); };
    platform.waitUntil = [this](std::int64_t until) {
      log.push_back(Wait(until));
      clock.Advance(until - clock.PeekMonotonic());
    };
    platform.dateFormat = [this] { return dateFormat; };
    platform.lastTwoDigitYear = [this] { return lastTwoDigitYear; };
    UpdateSystemClock(dialog, anchor, platform);
  }
  void Press(EpochMs offsetMs) { Press(MeasuredNow(offsetMs)); }

  EventLog log;
  RecordingDialog dialog{log};
  FakeClock clock;
  FakeSystem system;
  FakeSleep sleep;
  bool authorizeGrants = true;
  std::int64_t authorizeTakesMs = 0;
  std::int64_t startupMs = 0;
  bool holdsInterpreter = false;  // the platform offers systemAt
  DateFormat dateFormat;
  int lastTwoDigitYear = 2068;
};

// A whole successful press read at `monotonic`, whose date command took
// `commandTakesMs`; the time line waits until `waitUntil` (none when 0).
EventLog Succeeded(std::int64_t monotonic, const std::string& dateLine, const std::string& timeLine,
                   std::int64_t waitUntil, std::int64_t commandTakesMs = 0) {
  EventLog log = {Authorize(true), Monotonic(monotonic), Monotonic(monotonic), System(dateLine),
                  Monotonic(monotonic + commandTakesMs)};
  if (waitUntil != 0) log.push_back(Wait(waitUntil));
  const EventLog rest = {System(timeLine), Sleep(1000), System(kZoneCommand), Box(kSucceeded, MessageIcon::Information),
                         OnOK()};
  log.insert(log.end(), rest.begin(), rest.end());
  return log;
}

EventLog RefusedWithoutCommands(std::int64_t monotonic) {
  return {Authorize(true), Monotonic(monotonic), Sleep(1000), Box(kFailed, MessageIcon::Error)};
}

struct CommandCase {
  const char* name;
  const char* zone;
  EpochMs clock;
  EpochMs offsetMs;
  std::int64_t commandTakesMs;
  const char* dateLine;
  const char* timeLine;
  std::int64_t waitMs;  // from the reading after the date command to the time command; -1: none
};

class CommandLines : public testing::TestWithParam<CommandCase> {};

// Both texts are local time of the current zone. The date names the
// corrected instant of the press (on a clock that nobody set since the
// measurement, the clock now plus the offset); the time names the next whole
// second after the date command returned, and runs as it begins. When that
// second falls on another day, the time names the date line's own instant.
TEST_P(CommandLines, DateNowTimeAtTheStartOfItsSecond) {
  const CommandCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(c.clock, {}, c.commandTakesMs);
  bench.Press(c.offsetMs);
  const std::int64_t afterDate = kMonotonicStart + c.commandTakesMs;
  EXPECT_EQ(bench.log, Succeeded(kMonotonicStart, c.dateLine, c.timeLine, c.waitMs < 0 ? 0 : afterDate + c.waitMs,
                                 c.commandTakesMs));
}

INSTANTIATE_TEST_SUITE_P(
    Instants, CommandLines,
    testing::Values(
        CommandCase{"Utc", "UTC", kSept18, 0, 0, "date 09/18/21", "time 17:29:47", 188},
        CommandCase{"ClockBehind", "UTC", kSept18 - 3723000, 3723000, 0, "date 09/18/21", "time 17:29:47", 188},
        CommandCase{"ClockAhead", "UTC", kSept18 + 86400000, -86400000, 0, "date 09/18/21", "time 17:29:47", 188},
        // On a whole second already: no wait.
        CommandCase{"WholeSecond", "UTC", 1631986186000, 0, 0, "date 09/18/21", "time 17:29:46", -1},
        CommandCase{"LastMillisecond", "UTC", 1631986186000, 999, 0, "date 09/18/21", "time 17:29:47", 1},
        // The date command takes 300 ms: 17:29:47.112 after it.
        CommandCase{"DateTakesTime", "UTC", kSept18, 0, 300, "date 09/18/21", "time 17:29:48", 888},
        // 17:29:46.812 in Tehran (+04:30 in September 2021).
        CommandCase{"Tehran", "Asia/Tehran", 1631969986812, 0, 0, "date 09/18/21", "time 17:29:47", 188},
        CommandCase{"TehranAfterMidnight", "Asia/Tehran", 1631997000000 - 500, 500, 0, "date 09/19/21", "time 01:00:00",
                    -1},
        CommandCase{"NewYork", "America/New_York", kSept18, 0, 0, "date 09/18/21", "time 13:29:47", 188},
        // 23:59:59.700 on 31 December while the date command takes 800 ms:
        // the next second is in the new year, so the time names the date
        // line's instant, at once, and is not taken past midnight.
        CommandCase{"NewYearsEve", "UTC", 1640995199700, 0, 800, "date 12/31/21", "time 23:59:59", -1},
        CommandCase{"NewYearsEveTehran", "Asia/Tehran", 1640982599000, 700, 800, "date 12/31/21", "time 23:59:59", -1},
        // 23:59:58.100: the next second is still on the same day.
        CommandCase{"BeforeMidnight", "UTC", 1640995198100, 0, 0, "date 12/31/21", "time 23:59:59", 900}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

struct OutcomeCase {
  const char* name;
  std::deque<int> exitStatuses;  // date, time, zone in turn
  EventLog afterReading;
};

class Outcomes : public testing::TestWithParam<OutcomeCase> {};

// One pause per press, after the last date or time command that ran; nothing
// runs after a failed command; only success closes the dialog.
TEST_P(Outcomes, PauseOnceAndReport) {
  const OutcomeCase& c = GetParam();
  ScopedZone zone("UTC");
  Bench bench(kSept18, c.exitStatuses);
  bench.Press(0);
  EventLog expected = {Authorize(true), Monotonic(kMonotonicStart)};
  expected.insert(expected.end(), c.afterReading.begin(), c.afterReading.end());
  EXPECT_EQ(bench.log, expected);
}

// The monotonic reading before the date command and the one after it; the
// date command ran and the time command waits for its second (17:29:47).
const Event kRead = Monotonic(kMonotonicStart);
const Event kDate = System("date 09/18/21");
const Event kWait = Wait(kMonotonicStart + 188);
const Event kTime = System("time 17:29:47");
const Event kZone = System(kZoneCommand);
const Event kPause = Sleep(1000);
const Event kFailBox = Box(kFailed, MessageIcon::Error);

INSTANTIATE_TEST_SUITE_P(
    ExitStatuses, Outcomes,
    testing::Values(OutcomeCase{"AllSucceed",
                                {0, 0, 0},
                                {kRead, kDate, kRead, kWait, kTime, kPause, kZone,
                                 Box(kSucceeded, MessageIcon::Information), OnOK()}},
                    OutcomeCase{"DateFails", {1}, {kRead, kDate, kPause, kFailBox}},
                    OutcomeCase{"NoInterpreter", {-1}, {kRead, kDate, kPause, kFailBox}},
                    OutcomeCase{"TimeFails", {0, 1}, {kRead, kDate, kRead, kWait, kTime, kPause, kFailBox}},
                    OutcomeCase{"TimeFailsHighStatus", {0, 256}, {kRead, kDate, kRead, kWait, kTime, kPause, kFailBox}},
                    OutcomeCase{"ZoneFails", {0, 0, 1}, {kRead, kDate, kRead, kWait, kTime, kPause, kZone, kFailBox}},
                    OutcomeCase{
                        "ZoneNoInterpreter", {0, 0, -1}, {kRead, kDate, kRead, kWait, kTime, kPause, kZone, kFailBox}}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// The rights come first: a prompt that takes seconds delays the reading of
// the clock, never the time the commands name; a refused or cancelled prompt
// is a failed date command and runs nothing.
TEST(ClockUpdate, AuthorisationComesBeforeTheClockIsRead) {
  ScopedZone zone("UTC");
  Bench bench(kSept18);
  bench.authorizeTakesMs = 6000;
  bench.Press(0);
  EXPECT_EQ(bench.log, Succeeded(kMonotonicStart + 6000, "date 09/18/21", "time 17:29:53", kMonotonicStart + 6188));

  Bench refused(kSept18);
  refused.authorizeGrants = false;
  refused.Press(0);
  EXPECT_EQ(refused.log, (EventLog{Authorize(false), kPause, kFailBox}));
}

// A press after a failure starts over: a fresh reading of the monotonic clock
// and the same anchor.
TEST(ClockUpdate, SecondPressReadsTheClockAfresh) {
  ScopedZone zone("UTC");
  // Each command takes 2 s; the first press fails at the time command.
  Bench bench(kSept18 - 3600000, {0, 1}, 2000);
  const TimeAnchor anchor = bench.MeasuredNow(3600000);
  bench.Press(anchor);
  // The time command named the second after the date command's 2 s.
  const EventLog first = {Authorize(true),
                          Monotonic(kMonotonicStart),
                          Monotonic(kMonotonicStart),
                          System("date 09/18/21"),
                          Monotonic(kMonotonicStart + 2000),
                          Wait(kMonotonicStart + 2188),
                          System("time 17:29:49"),
                          Sleep(1000),
                          Box(kFailed, MessageIcon::Error)};
  ASSERT_EQ(bench.log, first);

  bench.log.clear();
  bench.Press(anchor);
  // The wait, two commands and the pause later: 17:29:52.000 corrected.
  EXPECT_EQ(bench.log, Succeeded(kMonotonicStart + 5188, "date 09/18/21", "time 17:29:54", 0, 2000));
}

struct HeldCase {
  const char* name;
  std::int64_t commandTakesMs;
  std::int64_t startupMs;  // from the release to the interpreter's beginning, as measured
  const char* timeLine;
  std::int64_t timeReleasedAfter;  // ms after kMonotonicStart
};

class HeldInterpreter : public testing::TestWithParam<HeldCase> {};

// Where the platform can hold the interpreter until a given moment, the date
// line is let go at once and its measured start-up plans the time line, whose
// interpreter the platform holds until that start-up before its second: no
// wait of the core's own comes between.
TEST_P(HeldInterpreter, TimeLineLetGoItsStartUpBeforeItsSecond) {
  const HeldCase& c = GetParam();
  ScopedZone zone("UTC");
  Bench bench(kSept18, {}, c.commandTakesMs);
  bench.holdsInterpreter = true;
  bench.startupMs = c.startupMs;
  bench.Press(0);
  const EventLog expected = {Authorize(true),
                             Monotonic(kMonotonicStart),
                             Monotonic(kMonotonicStart),
                             Release(kMonotonicStart),
                             System("date 09/18/21"),
                             Monotonic(kMonotonicStart + c.commandTakesMs),
                             Release(kMonotonicStart + c.timeReleasedAfter),
                             System(c.timeLine),
                             Sleep(1000),
                             System(kZoneCommand),
                             Box(kSucceeded, MessageIcon::Information),
                             OnOK()};
  EXPECT_EQ(bench.log, expected);
}

INSTANTIATE_TEST_SUITE_P(StartUps, HeldInterpreter,
                         testing::Values(
                             // 17:29:46.812 after the date command; started then, the line would run at .912.
                             HeldCase{"Quick", 0, 100, "time 17:29:47", 88},
                             // 17:29:47.112 after it; the line would run at .262 of that second.
                             HeldCase{"SlowDate", 300, 150, "time 17:29:48", 1038}),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// ---- The right time whatever happens to the computer's clock ----

// An interpreter that does what the lines say to the fake computer's clock
// (local time is UTC in these tests): `date` sets the calendar date and keeps
// the time of day, `time` the time of day with the fraction zero. The exit
// statuses are scripted as for FakeSystem.
struct ClockSettingInterpreter {
  FakeClock& clock;
  FakeSystem& statuses;

  int Run(const std::string& line) {
    const int status = statuses.Run(line);
    if (status != 0) return status;
    const EpochMs now = clock.Peek();
    const EpochMs day = now - (now % 86400000 + 86400000) % 86400000;
    const EpochMs timeOfDay = now - day;
    int a = 0, b = 0, c = 0;
    if (std::sscanf(line.c_str(), "date %d/%d/%d", &a, &b, &c) == 3) {
      std::tm t{};
      t.tm_year = (c < 69 ? 2000 : 1900) + c - 1900;
      t.tm_mon = a - 1;
      t.tm_mday = b;
      clock.Set(static_cast<EpochMs>(timegm(&t)) * 1000 + timeOfDay);
    } else if (std::sscanf(line.c_str(), "time %d:%d:%d", &a, &b, &c) == 3) {
      clock.Set(day + (a * 3600 + b * 60 + c) * EpochMs{1000});
    }
    return status;
  }
};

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
// and the clock ends on the right time: also after a first
// press that set the clock and then failed at the zone, after the clock was
// stepped, and across a suspend.
TEST_P(RightTime, WhateverHappenedToTheClockSinceMeasuring) {
  const StepCase& c = GetParam();
  ScopedZone zone("UTC");
  Bench bench(c.reference - c.clockBehindMs, c.firstPress);
  ClockSettingInterpreter interpreter{bench.clock, bench.system};
  const TimeAnchor anchor{c.reference, bench.clock.PeekMonotonic()};
  const auto press = [&] {
    ClockUpdatePlatform platform;
    platform.monotonicNow = [&] { return bench.clock.ReadMonotonic(); };
    platform.system = [&](const std::string& line) { return interpreter.Run(line); };
    platform.sleep = [&](int ms) { bench.sleep.Pause(ms); };
    UpdateSystemClock(bench.dialog, anchor, platform);
  };
  if (!c.firstPress.empty()) {
    press();
    ASSERT_EQ(bench.log.back(), Box(kFailed, MessageIcon::Error));
  }
  bench.clock.Advance(c.waitMs);
  bench.clock.Step(c.stepMs);
  const std::int64_t pressedAt = bench.clock.PeekMonotonic();
  bench.log.clear();
  press();

  EventLog lines;
  for (const Event& e : bench.log) {
    if (e.what == "system") lines.push_back(e);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], System(c.dateLine));
  EXPECT_EQ(lines[1], System(c.timeLine));
  // The time line ran as its second began: the clock is exactly right.
  const EpochMs rightNow = c.reference + (bench.clock.PeekMonotonic() - anchor.monotonicMs);
  EXPECT_EQ(bench.clock.Peek(), rightNow) << "pressed at " << pressedAt;
  EXPECT_EQ(bench.log.back(), OnOK());
}

// 2021-09-18 17:29:46.812 and 2021-12-31 23:59:00.000 UTC.
constexpr EpochMs kNewYearsEve = 1640995140000;

INSTANTIATE_TEST_SUITE_P(
    Clocks, RightTime,
    testing::Values(
        // The clock now plus the offset, 17:29:46.812 + 30 s, and its next second.
        StepCase{"NeverChanged", kSept18, 120000, {}, 30000, 0, "date 09/18/21", "time 17:30:17"},
        // The first press set the date and the time, then the zone failed:
        // the clock is right already, and stays right.
        StepCase{"SetByAFirstPress", kSept18, 120000, {0, 0, 1}, 30000, 0, "date 09/18/21", "time 17:30:18"},
        StepCase{"SetByAFirstPressNearMidnight",
                 kNewYearsEve,
                 120000,
                 {0, 0, 1},
                 50000,
                 0,
                 "date 12/31/21",
                 "time 23:59:51"},
        StepCase{"SteppedForward", kSept18, 120000, {}, 30000, 7200000, "date 09/18/21", "time 17:30:17"},
        StepCase{"SteppedBack", kSept18, -5000, {}, 30000, -86400000, "date 09/18/21", "time 17:30:17"},
        // Eight hours suspended: the monotonic clock counts them.
        StepCase{"Suspended", kSept18, 120000, {}, 8 * 3600000, 0, "date 09/19/21", "time 01:29:47"}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Unchanged clock: exactly the lines of "the clock now plus the offset".
TEST(ClockUpdate, OnAnUntouchedClockTheAnchorGivesTheClockPlusTheOffset) {
  ScopedZone zone("UTC");
  for (const std::int64_t waitMs : {0, 1, 999, 61001, 3600000}) {
    SCOPED_TRACE(waitMs);
    Bench bench(kSept18 - 120345);
    const TimeAnchor anchor = bench.MeasuredNow(120345);
    bench.clock.Advance(waitMs);
    const EpochMs legacy = bench.clock.Peek() + 120345;
    bench.Press(anchor);
    // The time names the next whole second of the same reading.
    const EpochMs nextSecond = legacy + (1000 - legacy % 1000) % 1000;
    ASSERT_GE(bench.log.size(), 7u);
    EXPECT_EQ(bench.log[3], System("date " + FormatEpochMs(legacy, "%x")));
    EXPECT_EQ(bench.log[6], System("time " + FormatEpochMs(nextSecond, "%X")));
  }
}

struct RefusedCase {
  const char* name;
  const char* zone;
  TimeAnchor anchor;
  std::int64_t waitMs;  // since the measurement
};

class Refused : public testing::TestWithParam<RefusedCase> {};

// A corrected instant past either end of EpochMs, or in a year that the
// two-digit date text cannot name (outside 1969..2068), runs no command.
TEST_P(Refused, RunsNoCommandAndReportsFailureAfterThePause) {
  const RefusedCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(kSept18);
  bench.clock.Advance(c.waitMs);
  const std::int64_t pressedAt = bench.clock.PeekMonotonic();
  bench.Press(c.anchor);
  EXPECT_EQ(bench.log, RefusedWithoutCommands(pressedAt));
}

INSTANTIATE_TEST_SUITE_P(
    Instants, Refused,
    testing::Values(RefusedCase{"SumAboveMax", "UTC", {kMax, kMonotonicStart}, 1},
                    RefusedCase{"MonotonicApartBeyondRange", "UTC", {kSept18, kMin}, 0},
                    // 1968-12-31 23:59:59 and 2069-01-01 00:00:00.
                    RefusedCase{"Year1968", "UTC", {-31536001000, kMonotonicStart}, 0},
                    RefusedCase{"Year2069", "UTC", {3124224000000, kMonotonicStart}, 0},
                    RefusedCase{"Year2069AfterWaiting", "UTC", {3124223999999, kMonotonicStart}, 1},
                    // The year that counts is the local one: 2069 in Tehran, 2068 in UTC.
                    RefusedCase{"Year2069Tehran", "Asia/Tehran", {3124211400000, kMonotonicStart}, 0},
                    RefusedCase{"Year1968Tehran", "Asia/Tehran", {-31548601000, kMonotonicStart}, 0},
                    RefusedCase{"FarFuture", "UTC", {32535295200000, kMonotonicStart}, 0}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

struct WindowEdgeCase {
  const char* name;
  const char* zone;
  EpochMs corrected;
  const char* dateLine;
  const char* timeLine;
};

class WindowEdges : public testing::TestWithParam<WindowEdgeCase> {};

TEST_P(WindowEdges, FirstAndLastYearsOfTheWindowAreSet) {
  const WindowEdgeCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(kSept18);
  bench.Press(TimeAnchor{c.corrected, kMonotonicStart});
  EXPECT_EQ(bench.log, Succeeded(kMonotonicStart, c.dateLine, c.timeLine, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Years, WindowEdges,
    testing::Values(WindowEdgeCase{"Year1969", "UTC", -31536000000, "date 01/01/69", "time 00:00:00"},
                    WindowEdgeCase{"Year2068", "UTC", 3124223999999, "date 12/31/68", "time 23:59:59"},
                    WindowEdgeCase{"Year1969Tehran", "Asia/Tehran", -31548600000, "date 01/01/69", "time 00:00:00"},
                    WindowEdgeCase{"Year2068Tehran", "Asia/Tehran", 3124211399000, "date 12/31/68", "time 23:59:59"}),
    [](const testing::TestParamInfo<WindowEdgeCase>& info) { return std::string(info.param.name); });

struct YearWindowCase {
  const char* name;
  int lastYear;          // the interpreter reads two-digit years as lastYear - 99 .. lastYear
  EpochMs corrected;     // UTC
  const char* dateLine;  // nullptr: refused, no command runs
};

class YearWindows : public testing::TestWithParam<YearWindowCase> {};

// The date goes out only when the interpreter's own two-digit year window
// reads it as the right year: the last year the user's Windows settings give
// (2029 on older versions, 2049 on recent ones) or tempovar-cmd's 2068.
TEST_P(YearWindows, DateRunsOnlyWhenItsTwoDigitYearIsReadRight) {
  const YearWindowCase& c = GetParam();
  ScopedZone zone("UTC");
  Bench bench(kSept18);
  bench.lastTwoDigitYear = c.lastYear;
  bench.Press(TimeAnchor{c.corrected, kMonotonicStart});
  if (c.dateLine == nullptr) {
    EXPECT_EQ(bench.log, RefusedWithoutCommands(kMonotonicStart));
  } else {
    // The time line names the next whole second and waits for it.
    const EpochMs fraction = ((c.corrected % 1000) + 1000) % 1000;
    const EpochMs named = fraction == 0 ? c.corrected : c.corrected - fraction + 1000;
    const std::int64_t waitUntil = fraction == 0 ? 0 : kMonotonicStart + (named - c.corrected);
    EXPECT_EQ(bench.log, Succeeded(kMonotonicStart, c.dateLine, "time " + FormatEpochMs(named, "%X"), waitUntil));
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, YearWindows,
                         testing::Values(YearWindowCase{"To2029Last", 2029, 1893455999000, "date 12/31/29"},
                                         YearWindowCase{"To2029Mid2029", 2029, 1874996130000, "date 06/01/29"},
                                         YearWindowCase{"To2029First", 2029, -1262304000000, "date 01/01/30"},
                                         YearWindowCase{"To2029After", 2029, 1893456000000, nullptr},
                                         YearWindowCase{"To2029In2031", 2029, 1938068130000, nullptr},
                                         YearWindowCase{"To2029Before", 2029, -1262304001000, nullptr},
                                         YearWindowCase{"To2029Today", 2029, kSept18, "date 09/18/21"},
                                         YearWindowCase{"To2049Last", 2049, 2524607999000, "date 12/31/49"},
                                         YearWindowCase{"To2049In2031", 2049, 1938068130000, "date 06/01/31"},
                                         YearWindowCase{"To2049First", 2049, -631152000000, "date 01/01/50"},
                                         YearWindowCase{"To2049After", 2049, 2524608000000, nullptr},
                                         YearWindowCase{"To2049Before", 2049, -631152001000, nullptr},
                                         YearWindowCase{"To2068Last", 2068, 3124223999000, "date 12/31/68"},
                                         YearWindowCase{"To2068In2050", 2068, 2524608000000, "date 01/01/50"},
                                         YearWindowCase{"To2068After", 2068, 3124224000000, nullptr}),
                         [](const testing::TestParamInfo<YearWindowCase>& info) {
                           return std::string(info.param.name);
                         });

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
    Bench bench(kSept18);
    bench.dateFormat = c.format;
    bench.Press(0);
    EXPECT_EQ(bench.log, Succeeded(kMonotonicStart, c.dateLine, "time 17:29:47", kMonotonicStart + 188));
  }
}

TEST(SetTimeZoneById, QuotesTheIdAndSucceedsOnlyOnExitStatusZero) {
  const struct {
    int exitStatus;
    bool succeeded;
  } cases[] = {{0, true}, {1, false}, {-1, false}, {256, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitStatus);
    std::string ran;
    const bool result = SetTimeZoneById("W. Europe Standard Time", [&](const std::string& line) {
      ran = line;
      return c.exitStatus;
    });
    EXPECT_EQ(ran, "tzutil /s \"W. Europe Standard Time\"");
    EXPECT_EQ(result, c.succeeded);
  }
}

}  // namespace
