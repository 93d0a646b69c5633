// The two sides of the command lines together: the lines the clock update
// writes go to tempovar-cmd's command logic over its in-memory backend, and
// the clock must end on the corrected instant of the moment the time command
// ran, to the second (the time line is run as the second it names begins,
// and the time command zeroes the fraction), in any zone and any year the
// date can name.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "clock_update.h"
#include "command.h"
#include "fake_clock_backend.h"
#include "support/recording_dialog.h"
#include "support/zone.h"

namespace {

using namespace recording;

struct ContractCase {
  const char* what;
  const char* zone;
  std::int64_t correctedSeconds;  // since 1970, UTC; the corrected instant is this and 700 ms
};

// The clock before the press: behind, ahead, by a little or a lot.
constexpr std::int64_t kWrongBy[] = {-3 * 3600, 86400 + 1234, -90, 0};

class CommandContract : public testing::TestWithParam<ContractCase> {};

TEST_P(CommandContract, TheClockEndsOnTheCorrectedInstant) {
  const ContractCase& c = GetParam();
  ScopedZone zone(c.zone);
  for (const std::int64_t wrongBy : kWrongBy) {
    SCOPED_TRACE(testing::Message() << c.what << ", clock off by " << wrongBy << " s");
    FakeClockBackend backend;
    backend.now = {static_cast<time_t>(c.correctedSeconds + wrongBy), 123456789};
    std::ostringstream errors;

    EventLog log;
    RecordingDialog dialog(log);
    // The monotonic clock moves only while the press waits for its second.
    std::int64_t monotonic = 0;
    std::int64_t timeRanAt = -1;
    ClockUpdatePlatform platform;
    platform.monotonicNow = [&] { return monotonic; };
    platform.waitUntil = [&](std::int64_t until) { monotonic = std::max(monotonic, until); };
    platform.system = [&](const std::string& line) {
      if (line.rfind("time ", 0) == 0) timeRanAt = monotonic;
      return RunCommand({"/c", line}, backend, errors);
    };
    platform.sleep = [](int) {};
    const EpochMs corrected = c.correctedSeconds * 1000 + 700;
    UpdateSystemClock(dialog, TimeAnchor{corrected, 0}, platform);

    EXPECT_EQ(errors.str(), "");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), OnOK());
    // Whole seconds toward the past, also before 1970.
    const EpochMs correctedWhenRun = corrected + timeRanAt;
    EXPECT_EQ(backend.now.tv_sec, (correctedWhenRun - ((correctedWhenRun % 1000) + 1000) % 1000) / 1000);
    EXPECT_EQ(backend.now.tv_nsec, 0);
    EXPECT_EQ(backend.zone, "Asia/Tehran");
  }
}

INSTANTIATE_TEST_SUITE_P(
    ZonesAndYears, CommandContract,
    testing::Values(
        // The first and last instants the two-digit year can name.
        ContractCase{"1969-01-01 00:00:00 UTC", "UTC", -31536000},
        ContractCase{"2068-12-31 23:59:59 UTC", "UTC", 3124223999},
        ContractCase{"1969-01-01 00:00:00 New York", "America/New_York", -31518000},
        ContractCase{"2068-12-31 23:59:59 Tehran", "Asia/Tehran", 3124211399},
        ContractCase{"1999-12-31 23:59:59 UTC", "UTC", 946684799},
        ContractCase{"2000-02-29 12:00:00 UTC", "UTC", 951825600},
        ContractCase{"past 32-bit seconds", "UTC", 2147483648},
        ContractCase{"2021-09-18 17:29:46 UTC", "UTC", 1631986186},
        // Tehran 2021: 00:00 on 22 March went to 01:00; 00:00 on 22 September
        // went back to 23:00 on the 21st.
        ContractCase{"Tehran, last second before the spring change", "Asia/Tehran", 1616358599},
        ContractCase{"Tehran, first second after the spring change", "Asia/Tehran", 1616358600},
        ContractCase{"Tehran, 23:30 on 21 September, the first time", "Asia/Tehran", 1632250800},
        ContractCase{"Tehran, after the autumn change", "Asia/Tehran", 1632256200},
        ContractCase{"Tehran, summer", "Asia/Tehran", 1626000000},
        // New York 2021: 02:00 on 14 March went to 03:00; 02:00 on 7 November
        // went back to 01:00. A local time cannot name the second 01:30 of
        // that night: the interpreter reads it as the first, as it must.
        ContractCase{"New York, 01:59:59 before the spring change", "America/New_York", 1615705199},
        ContractCase{"New York, 03:00:00 after the spring change", "America/New_York", 1615705200},
        ContractCase{"New York, 01:30 on 7 November, the first time", "America/New_York", 1636263000},
        ContractCase{"New York, 02:30 after the autumn change", "America/New_York", 1636270200}));

}  // namespace
