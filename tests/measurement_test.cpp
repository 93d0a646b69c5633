#include "measurement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/recording_dialog.h"
#include "support/texts.h"
#include "support/zone.h"

namespace {

using namespace recording;

constexpr EpochMs kMin = std::numeric_limits<EpochMs>::min();
constexpr EpochMs kMax = std::numeric_limits<EpochMs>::max();

const std::u16string& kUnitSuffix = texts::kUnit;
const std::u16string& kApplyCaption = texts::kApply;
const std::u16string& kConnectionFailed = texts::kConnectionFailed;

// 2021-09-18 17:29:46.812 UTC.
constexpr EpochMs kSept18 = 1631986186812;

// The monotonic clock's reading during the tests' measurements.
constexpr std::int64_t kMonotonic = 5'000'000;

// Runs one measurement against the recording fakes and gives what happened.
EventLog Measure(EpochMs localClock, EpochMs serviceAnswer, std::int64_t queryTakesMs) {
  EventLog log;
  RecordingDialog dialog(log);
  FakeClock clock(log, localClock, kMonotonic);
  FakeTimeService service(log, clock, serviceAnswer, queryTakesMs);
  MeasureOffset(
      dialog, [&] { return clock.Read(); }, [&] { return clock.ReadMonotonic(); },
      [&](std::int64_t&) { return service.Fetch(); });
  return log;
}

class MeasurementFailure : public testing::TestWithParam<EpochMs> {};

// Every answer that is not greater than zero means no time: the box, then the
// end of the dialog, and nothing stored, written or enabled.
TEST_P(MeasurementFailure, ShowsConnectionErrorThenEndsDialog) {
  const EpochMs answer = GetParam();
  const EventLog expected = {
      Now(kSept18), Monotonic(kMonotonic), Fetch(answer), Box(kConnectionFailed, MessageIcon::Error), EndDialog(-1),
  };
  EXPECT_EQ(Measure(kSept18, answer, 3000), expected);
}

INSTANTIATE_TEST_SUITE_P(NotPositive, MeasurementFailure, testing::Values(0, -1, -5, -1631986186812, kMin));

struct SuccessCase {
  const char* name;
  const char* zone;
  EpochMs local;
  EpochMs reference;
  std::int64_t queryTakesMs;  // the fake clock runs on while the query is out
  const char16_t* differenceDigits;
  const char16_t* systemTime;
  const char16_t* worldTime;
};

class MeasurementSuccess : public testing::TestWithParam<SuccessCase> {};

// The whole sequence: one clock reading (with the monotonic clock beside it)
// before the query, the offset and the service's time tied to that monotonic
// reading stored before anything is shown, the fields in order, then the
// caption and the button.
TEST_P(MeasurementSuccess, StoresOffsetFillsFieldsThenEnablesApply) {
  const SuccessCase& c = GetParam();
  ScopedZone zone(c.zone);
  const EventLog expected = {
      Now(c.local),
      Monotonic(kMonotonic),
      Fetch(c.reference),
      StoreOffset(c.reference - c.local, TimeAnchor{c.reference, kMonotonic}),
      SetText(DialogControl::Difference, c.differenceDigits + kUnitSuffix),
      SetText(DialogControl::SystemTime, c.systemTime),
      SetText(DialogControl::WorldTime, c.worldTime),
      SetText(DialogControl::Apply, kApplyCaption),
      EnableApply(),
  };
  EXPECT_EQ(Measure(c.local, c.reference, c.queryTakesMs), expected);
}

INSTANTIATE_TEST_SUITE_P(Readings, MeasurementSuccess,
                         testing::Values(
                             // The smallest accepted answer: the first second of 1970.
                             SuccessCase{"AnswerOfOne", "UTC", kSept18, 1, 0, u"1631986186811", u"2021-09-18 17:29:46",
                                         u"1970-01-01 00:00:00"},
                             SuccessCase{"EqualReadings", "UTC", kSept18, kSept18, 0, u"0", u"2021-09-18 17:29:46",
                                         u"2021-09-18 17:29:46"},
                             // The sign is dropped: behind and ahead by 877 ms read the same.
                             SuccessCase{"Behind", "UTC", 1631986186000, 1631986186877, 0, u"877",
                                         u"2021-09-18 17:29:46", u"2021-09-18 17:29:46"},
                             SuccessCase{"Ahead", "UTC", 1631986186877, 1631986186000, 0, u"877",
                                         u"2021-09-18 17:29:46", u"2021-09-18 17:29:46"},
                             // A slow query: the system time is the reading from before it was sent.
                             SuccessCase{"SlowQuery", "UTC", kSept18, kSept18 + 7000, 7000, u"7000",
                                         u"2021-09-18 17:29:46", u"2021-09-18 17:29:53"},
                             // Both fields in local time (+04:30 in September 2021).
                             SuccessCase{"Tehran", "Asia/Tehran", kSept18, kSept18 - 3600000, 2000, u"3600000",
                                         u"2021-09-18 21:59:46", u"2021-09-18 20:59:46"},
                             SuccessCase{"NewYorkOnEpoch", "America/New_York", kSept18, 1, 0, u"1631986186811",
                                         u"2021-09-18 13:29:46", u"1969-12-31 19:00:00"},
                             // Past the end of the year 3000 the answer is formatted as it came.
                             SuccessCase{"After3000", "UTC", kSept18, 32535295200000, 0, u"30903309013188",
                                         u"2021-09-18 17:29:46", u"3001-01-01 22:00:00"},
                             SuccessCase{"LargestAnswer", "UTC", 0, kMax, 0, u"9223372036854775807",
                                         u"1970-01-01 00:00:00", u"292278994-08-17 07:12:55"}),
                         [](const testing::TestParamInfo<SuccessCase>& info) { return std::string(info.param.name); });

// A local reading far before 1970 makes reference - local leave the range of
// EpochMs; it wraps instead of being undefined, and -2^63 shows its magnitude.
TEST(Measurement, OffsetOutsideEpochMsWrapsAndShowsItsMagnitude) {
  ScopedZone zone("UTC");
  const EventLog log = Measure(kMin + 1, 1, 0);
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[3], StoreOffset(kMin, TimeAnchor{1, kMonotonic}));
  EXPECT_EQ(log[4], SetText(DialogControl::Difference, u"9223372036854775808" + kUnitSuffix));
  EXPECT_EQ(log[8], EnableApply());
}

// Making the client (its trusted roots) takes 780 ms and is waited for before
// the clock is read: the offset shown is the service's lead of 4321 ms alone.
TEST(Measurement, ClientPreparationIsNotCountedAsOffset) {
  ScopedZone zone("UTC");
  EventLog log;
  RecordingDialog dialog(log);
  FakeClock clock(log, kSept18, kMonotonic);
  const EpochMs lead = 4321;
  MeasureOffset(
      dialog, [&] { return clock.Read(); }, [&] { return clock.ReadMonotonic(); },
      [&](std::int64_t&) { return clock.Peek() + lead; }, [&] { clock.Advance(780); });
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[0], Now(kSept18 + 780));
  EXPECT_EQ(log[2], StoreOffset(lead, TimeAnchor{kSept18 + 780 + lead, kMonotonic + 780}));
  EXPECT_EQ(log[3], SetText(DialogControl::Difference, u"4321" + kUnitSuffix));
}

struct DifferenceCase {
  EpochMs offsetMs;
  const char16_t* digits;
};

TEST(DifferenceText, IsTheMagnitudeInAsciiDigitsAndTheUnit) {
  const DifferenceCase cases[] = {
      {0, u"0"},
      {1, u"1"},
      {-1, u"1"},
      {877, u"877"},
      {-877, u"877"},
      {1000000, u"1000000"},
      {kMax, u"9223372036854775807"},
      {kMin + 1, u"9223372036854775807"},
      {kMin, u"9223372036854775808"},
  };
  for (const DifferenceCase& c : cases) {
    SCOPED_TRACE(c.offsetMs);
    EXPECT_EQ(DifferenceText(c.offsetMs), c.digits + kUnitSuffix);
  }
}

}  // namespace
