#include "clock_update.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "support/recording_dialog.h"
#include "support/zone.h"

namespace {

using namespace recording;

constexpr EpochMs kMin = std::numeric_limits<EpochMs>::min();
constexpr EpochMs kMax = std::numeric_limits<EpochMs>::max();

const std::u16string kSucceeded =
    u"\u062A\u0627\u0631\u06CC\u062E \u0648 \u0633\u0627\u0639\u062A \u0633\u06CC\u0633\u062A\u0645 \u0634\u0645\u0627 "
    u"\u0628\u0627 \u0645\u0648\u0641\u0642\u06CC\u062A \u062A\u0646\u0638\u06CC\u0645 \u0634\u062F.";
const std::u16string kFailed =
    u"\u0645\u062A\u0627\u0633\u0641\u0627\u0646\u0647 \u0646\u062A\u0648\u0627\u0646\u0633\u062A\u06CC\u0645 "
    u"\u062A\u0627\u0631\u06CC\u062E \u0633\u06CC\u0633\u062A\u0645 \u0634\u0645\u0627 \u0631\u0627 "
    u"\u062A\u0646\u0638\u06CC\u0645 \u06A9\u0646\u06CC\u0645. \u0644\u0637\u0641\u0627 \u0628\u0647 "
    u"\u067E\u0634\u062A\u06CC\u0628\u0627\u0646\u06CC \u067E\u06CC\u0627\u0645 \u062F\u0647\u06CC\u062F.";
const std::string kZoneCommand = "tzutil /s \"Iran Standard Time\"";

// 2021-09-18 17:29:46.812 UTC.
constexpr EpochMs kSept18 = 1631986186812;

// The recording fakes around one dialog; each command takes `commandTakesMs`
// of the fake clock.
struct Bench {
  Bench(EpochMs clockStart, std::deque<int> exitStatuses = {}, std::int64_t commandTakesMs = 0)
      : clock(log, clockStart), system(log, clock, std::move(exitStatuses), commandTakesMs), sleep(log, clock) {}

  void Press(EpochMs offsetMs) {
    OnBnClickedOk(dialog, offsetMs,
                  ClockUpdatePlatform{
                      [this] { return clock.Read(); },
                      [this](const std::string& line) { return system.Run(line); },
                      [this](int ms) { sleep.Pause(ms); },
                  });
  }

  EventLog log;
  RecordingDialog dialog{log};
  FakeClock clock;
  FakeSystem system;
  FakeSleep sleep;
};

EventLog Succeeded(EpochMs reading, const std::string& dateLine, const std::string& timeLine) {
  return {Now(reading),   System(dateLine), System(timeLine), Sleep(1000), System(kZoneCommand),
          Box(kSucceeded, MessageIcon::Information), OnOK()};
}

EventLog RefusedWithoutCommands(EpochMs reading) {
  return {Now(reading), Sleep(1000), Box(kFailed, MessageIcon::Error)};
}

struct CommandCase {
  const char* name;
  const char* zone;
  EpochMs clock;
  EpochMs offsetMs;
  std::int64_t commandTakesMs;
  const char* dateLine;
  const char* timeLine;
};

class CommandLines : public testing::TestWithParam<CommandCase> {};

// Both texts are local time of the current zone, from the one corrected
// instant, with the fraction of a second dropped.
TEST_P(CommandLines, AreMadeFromTheOneCorrectedInstant) {
  const CommandCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(c.clock, {}, c.commandTakesMs);
  bench.Press(c.offsetMs);
  EXPECT_EQ(bench.log, Succeeded(c.clock, c.dateLine, c.timeLine));
}

INSTANTIATE_TEST_SUITE_P(
    Instants, CommandLines,
    testing::Values(
        CommandCase{"Utc", "UTC", kSept18, 0, 0, "date 09/18/21", "time 17:29:46"},
        CommandCase{"ClockBehind", "UTC", kSept18 - 3723000, 3723000, 0, "date 09/18/21", "time 17:29:46"},
        CommandCase{"ClockAhead", "UTC", kSept18 + 86400000, -86400000, 0, "date 09/18/21", "time 17:29:46"},
        CommandCase{"LastMillisecond", "UTC", 1631986186000, 999, 0, "date 09/18/21", "time 17:29:46"},
        // 17:29:46.812 in Tehran (+04:30 in September 2021).
        CommandCase{"Tehran", "Asia/Tehran", 1631969986812, 0, 0, "date 09/18/21", "time 17:29:46"},
        CommandCase{"TehranAfterMidnight", "Asia/Tehran", 1631997000000 - 500, 500, 0, "date 09/19/21",
                    "time 01:00:00"},
        CommandCase{"NewYork", "America/New_York", kSept18, 0, 0, "date 09/18/21", "time 13:29:46"},
        // 23:59:59.700 on 31 December while the date command takes 800 ms:
        // the time text is not taken past midnight.
        CommandCase{"NewYearsEve", "UTC", 1640995199700, 0, 800, "date 12/31/21", "time 23:59:59"},
        CommandCase{"NewYearsEveTehran", "Asia/Tehran", 1640982599000, 700, 800, "date 12/31/21",
                    "time 23:59:59"}),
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
  EventLog expected = {Now(kSept18)};
  expected.insert(expected.end(), c.afterReading.begin(), c.afterReading.end());
  EXPECT_EQ(bench.log, expected);
}

const Event kDate = System("date 09/18/21");
const Event kTime = System("time 17:29:46");
const Event kZone = System(kZoneCommand);
const Event kPause = Sleep(1000);
const Event kFailBox = Box(kFailed, MessageIcon::Error);

INSTANTIATE_TEST_SUITE_P(
    ExitStatuses, Outcomes,
    testing::Values(
        OutcomeCase{"AllSucceed", {0, 0, 0},
                    {kDate, kTime, kPause, kZone, Box(kSucceeded, MessageIcon::Information), OnOK()}},
        OutcomeCase{"DateFails", {1}, {kDate, kPause, kFailBox}},
        OutcomeCase{"NoInterpreter", {-1}, {kDate, kPause, kFailBox}},
        OutcomeCase{"TimeFails", {0, 1}, {kDate, kTime, kPause, kFailBox}},
        OutcomeCase{"TimeFailsHighStatus", {0, 256}, {kDate, kTime, kPause, kFailBox}},
        OutcomeCase{"ZoneFails", {0, 0, 1}, {kDate, kTime, kPause, kZone, kFailBox}},
        OutcomeCase{"ZoneNoInterpreter", {0, 0, -1}, {kDate, kTime, kPause, kZone, kFailBox}}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// A press after a failure starts over: a fresh reading, the same offset.
TEST(ClockUpdate, SecondPressReadsTheClockAfresh) {
  ScopedZone zone("UTC");
  // Each command takes 2 s; the first press fails at the time command.
  Bench bench(kSept18 - 3600000, {0, 1}, 2000);
  bench.Press(3600000);
  const EventLog first = {Now(kSept18 - 3600000), System("date 09/18/21"), System("time 17:29:46"), Sleep(1000),
                          Box(kFailed, MessageIcon::Error)};
  ASSERT_EQ(bench.log, first);

  bench.log.clear();
  bench.Press(3600000);
  // Two commands and the pause later: 17:29:51.812 corrected.
  EXPECT_EQ(bench.log, Succeeded(kSept18 - 3600000 + 5000, "date 09/18/21", "time 17:29:51"));
}

struct RefusedCase {
  const char* name;
  const char* zone;
  EpochMs clock;
  EpochMs offsetMs;
};

class Refused : public testing::TestWithParam<RefusedCase> {};

// A corrected instant past either end of EpochMs, or in a year that the
// two-digit date text cannot name (outside 1969..2068), runs no command.
TEST_P(Refused, RunsNoCommandAndReportsFailureAfterThePause) {
  const RefusedCase& c = GetParam();
  ScopedZone zone(c.zone);
  Bench bench(c.clock);
  bench.Press(c.offsetMs);
  EXPECT_EQ(bench.log, RefusedWithoutCommands(c.clock));
}

INSTANTIATE_TEST_SUITE_P(
    Instants, Refused,
    testing::Values(
        RefusedCase{"SumAboveMax", "UTC", kSept18, kMax},
        RefusedCase{"SumBelowMin", "UTC", -1, kMin},
        RefusedCase{"ClockAtMax", "UTC", kMax, 1},
        RefusedCase{"OffsetMin", "UTC", kSept18, kMin},
        // 1968-12-31 23:59:59 and 2069-01-01 00:00:00.
        RefusedCase{"Year1968", "UTC", 0, -31536001000},
        RefusedCase{"Year2069", "UTC", 0, 3124224000000},
        // The year that counts is the local one: 2069 in Tehran, 2068 in UTC.
        RefusedCase{"Year2069Tehran", "Asia/Tehran", 0, 3124211400000},
        RefusedCase{"Year1968Tehran", "Asia/Tehran", 0, -31548601000},
        RefusedCase{"FarFuture", "UTC", 0, 32535295200000}),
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
  bench.Press(c.corrected - kSept18);
  EXPECT_EQ(bench.log, Succeeded(kSept18, c.dateLine, c.timeLine));
}

INSTANTIATE_TEST_SUITE_P(
    Years, WindowEdges,
    testing::Values(WindowEdgeCase{"Year1969", "UTC", -31536000000, "date 01/01/69", "time 00:00:00"},
                    WindowEdgeCase{"Year2068", "UTC", 3124223999999, "date 12/31/68", "time 23:59:59"},
                    WindowEdgeCase{"Year1969Tehran", "Asia/Tehran", -31548600000, "date 01/01/69", "time 00:00:00"},
                    WindowEdgeCase{"Year2068Tehran", "Asia/Tehran", 3124211399000, "date 12/31/68",
                                   "time 23:59:59"}),
    [](const testing::TestParamInfo<WindowEdgeCase>& info) { return std::string(info.param.name); });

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
