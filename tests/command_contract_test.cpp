// The two sides of the command lines together: the lines the clock update
// writes go to tempovar-cmd's command logic over its in-memory backend, and
// the clock must end on the corrected instant of the moment the time command
// ran, to the second (the time line is run as the second it names begins,
// and the time command zeroes the fraction), in any zone and any year the
// date can name; where tempovar-cmd would read the time as another instant,
// nothing runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clock_update.h"
#include "command.h"
#include "fake_clock_backend.h"
#include "press_driver_real.h"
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

// The press's lines go to tempovar-cmd's command logic on `backend`; the
// clocks move only while the press waits. The local texts and the
// instant the interpreter reads are this platform's real driver's, in this
// process's zone (COMSPEC names a startable program: no pkexec, whose
// cleared environment would read /etc/localtime instead of TZ).
class ContractDriver final : public PressDriver {
 public:
  explicit ContractDriver(FakeClockBackend& backend) : backend_(backend) {
    setenv("COMSPEC", "/bin/true", 1);
    real_->Authorize(std::stop_token());
  }

  std::int64_t timeRanAt = -1;  // the monotonic moment the time line ran
  int linesRun = 0;
  std::vector<std::string> reports;
  std::ostringstream errors;

  std::int64_t MonotonicMs() override { return monotonic_; }
  EpochMs SystemNowMs() override { return EpochMs{backend_.now.tv_sec} * 1000 + backend_.now.tv_nsec / 1000000; }
  // The computer's clock runs with the monotonic one.
  void WaitUntil(std::int64_t until) override {
    if (until <= monotonic_) return;
    const std::int64_t ns = backend_.now.tv_nsec + (until - monotonic_) * 1000000;
    backend_.now.tv_sec += static_cast<time_t>(ns / 1000000000);
    backend_.now.tv_nsec = static_cast<long>(ns % 1000000000);
    monotonic_ = until;
  }
  std::int64_t Monotonic() const { return monotonic_; }
  StepOutcome Authorize(std::stop_token stop) override { return real_->Authorize(std::move(stop)); }
  StepOutcome RunAt(const std::string& line, std::int64_t atMs) override {
    WaitUntil(atMs);
    if (line.rfind("time ", 0) == 0) timeRanAt = monotonic_;
    ++linesRun;
    return {RunCommand({"/c", line}, backend_, errors), monotonic_, {}};
  }
  void EndPress() override { real_->EndPress(); }
  DateFormat InterpreterDateFormat() override { return real_->InterpreterDateFormat(); }
  int LastTwoDigitYear() override { return real_->LastTwoDigitYear(); }
  std::string LocalText(EpochMs instant, const std::string& pattern) override {
    return real_->LocalText(instant, pattern);
  }
  EpochMs InterpretedInstant(EpochMs secondMs) override { return real_->InterpretedInstant(secondMs); }
  void Report(const std::string& line) override { reports.push_back(line); }

 private:
  FakeClockBackend& backend_;
  std::unique_ptr<PressDriver> real_ = MakePressDriver();
  std::int64_t monotonic_ = 0;
};

class CommandContract : public testing::TestWithParam<ContractCase> {};

TEST_P(CommandContract, TheClockEndsOnTheCorrectedInstant) {
  const ContractCase& c = GetParam();
  ScopedZone zone(c.zone);
  for (const std::int64_t wrongBy : kWrongBy) {
    SCOPED_TRACE(testing::Message() << c.what << ", clock off by " << wrongBy << " s");
    FakeClockBackend backend;
    backend.now = {static_cast<time_t>(c.correctedSeconds + wrongBy), 123456789};

    EventLog log;
    RecordingDialog dialog(log);
    ContractDriver driver(backend);
    const EpochMs corrected = c.correctedSeconds * 1000 + 700;
    UpdateSystemClock(dialog, TimeAnchor{corrected, 0}, driver);

    EXPECT_EQ(driver.errors.str(), "");
    EXPECT_EQ(driver.reports, std::vector<std::string>{});
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), OnOK());
    // The time line ran as its second began: the clock is exactly right.
    EXPECT_GE(driver.timeRanAt, 0);
    EXPECT_EQ(EpochMs{backend.now.tv_sec} * 1000 + backend.now.tv_nsec / 1000000, corrected + driver.Monotonic());
    EXPECT_EQ(backend.now.tv_nsec % 1000000, 0);
    EXPECT_EQ(backend.zone, "Asia/Tehran");
  }
}

// The second pass of a repeated hour: tempovar-cmd would read its local time
// as the first pass, an hour off, so the press runs no line at all and says why.
TEST(CommandContract, TheSecondPassOfARepeatedHourRunsNothing) {
  const struct {
    const char* zone;
    std::int64_t correctedSeconds;  // in the second pass
  } cases[] = {{"America/New_York", 1636263000 + 3600}, {"Europe/Berlin", 1792888200 + 3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedZone zone(c.zone);
    FakeClockBackend backend;
    backend.now = {static_cast<time_t>(c.correctedSeconds - 600), 0};
    EventLog log;
    RecordingDialog dialog(log);
    ContractDriver driver(backend);
    UpdateSystemClock(dialog, TimeAnchor{c.correctedSeconds * 1000 + 400, 0}, driver);
    EXPECT_EQ(driver.linesRun, 0);
    EXPECT_EQ(backend.clockSets, 0);
    ASSERT_EQ(driver.reports.size(), 1u);
    EXPECT_NE(driver.reports[0].find("repeated hour"), std::string::npos) << driver.reports[0];
    EXPECT_NE(log.back(), OnOK());
  }
}

INSTANTIATE_TEST_SUITE_P(
    ZonesAndYears, CommandContract,
    testing::Values(
        // The first and last instants the two-digit year can name.
        ContractCase{"1969-01-01 00:00:00 UTC", "UTC", -31536000},
        // Nearer midnight the press waits for it, in 2069.
        ContractCase{"2068-12-31 23:59:50 UTC", "UTC", 3124223990},
        ContractCase{"1969-01-01 00:00:00 New York", "America/New_York", -31518000},
        ContractCase{"2068-12-31 23:59:50 Tehran", "Asia/Tehran", 3124211390},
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
