// tempovar-cmd's command logic against the fake backend, and the real
// backend's zone files in a temporary root. Nothing here may set the clock:
// the process gives up CAP_SYS_TIME before any test runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "check.h"
#include "command.h"
#include "fake_clock_backend.h"
#include "linux_clock_backend.h"
#include "session.h"
#include "support/no_clock_rights.h"
#include "support/temp_dir.h"
#include "support/zone.h"

namespace fs = std::filesystem;

namespace {

// Runs during static initialization, before any test. The result is kept so that the first test
// can assert it.
const bool CLOCK_RIGHTS_DROPPED = DropClockRights();

// An instant given as its UTC date and time, with nanoseconds.
timespec Utc(int year, int month, int day, int hour, int minute, int second, long nanoseconds = 0) {
  // Zero-initialized so that tm_isdst and the other fields cannot affect timegm.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  timespec result{};
  // timegm reads the fields as UTC, with no zone or daylight saving applied.
  result.tv_sec = timegm(&t);
  result.tv_nsec = nanoseconds;
  return result;
}

std::string Show(const timespec& t) {
  std::tm u{};
  gmtime_r(&t.tv_sec, &u);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &u);
  // Nanoseconds are printed without padding, so 812000000 shows as .812000000 and 0 as .0.
  // Comparing these strings checks seconds and fraction together and shows both values on failure.
  return std::string(text) + "." + std::to_string(t.tv_nsec) + "Z";
}

struct Outcome {
  int status;
  std::string errors;
};

// Runs one command line with a fake or real backend and captures everything it writes as errors.
Outcome RunWith(ClockBackend& backend, const std::vector<std::string>& args) {
  std::ostringstream errors;
  int status = RunCommand(args, backend, errors);
  return {status, errors.str()};
}

// One clear line: "tempovar-cmd: <reason>\n" and nothing more.
void ExpectOneErrorLine(const std::string& errors) {
  EXPECT_EQ(errors.rfind("tempovar-cmd: ", 0), 0u) << errors;
  // Guards the size - 1 below, which would wrap on an empty string.
  ASSERT_FALSE(errors.empty());
  // The only newline is the last character, so the reason takes exactly one line.
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  EXPECT_GT(errors.size(), std::string("tempovar-cmd: \n").size()) << errors;
}

TEST(TempovarCmdTest, ClockRightsAreDroppedForTheseTests) { ASSERT_TRUE(CLOCK_RIGHTS_DROPPED); }

struct ClockCase {
  const char* what;
  const char* zone;
  timespec now;
  const char* line;
  timespec expected;
};

// A fixed now with a non-zero fraction, so a date line can be seen keeping the fraction and a time
// line zeroing it.
const timespec SEPT = Utc(2021, 9, 18, 17, 29, 46, 812000000);

// New York example: now 2021-07-01 16:00 UTC is 12:00 EDT; date 01/15/21 keeps 12:00, which in EST
// (UTC-5) is 17:00 UTC. Gap example: 2021-03-13 07:30 UTC is 02:30 EST; on 14 March 02:30 does not
// exist, so it moves an hour forward to 03:30 EDT, which is 07:30 UTC.
const ClockCase CLOCK_CASES[] = {
    // Date keeps the time of day and its fraction; time zeroes the fraction.
    {"date keeps the time of day", "UTC", SEPT, "date 01/02/22", Utc(2022, 1, 2, 17, 29, 46, 812000000)},
    {"time keeps the date", "UTC", SEPT, "time 08:07:06", Utc(2021, 9, 18, 8, 7, 6)},
    {"midnight", "UTC", SEPT, "time 00:00:00", Utc(2021, 9, 18, 0, 0, 0)},
    {"last second", "UTC", SEPT, "time 23:59:59", Utc(2021, 9, 18, 23, 59, 59)},
    // Two-digit years: 69-99 are 1969-1999, 00-68 are 2000-2068.
    {"69 is 1969", "UTC", SEPT, "date 12/31/69", Utc(1969, 12, 31, 17, 29, 46, 812000000)},
    {"99 is 1999", "UTC", SEPT, "date 12/31/99", Utc(1999, 12, 31, 17, 29, 46, 812000000)},
    {"00 is 2000", "UTC", SEPT, "date 01/01/00", Utc(2000, 1, 1, 17, 29, 46, 812000000)},
    {"68 is 2068", "UTC", SEPT, "date 01/01/68", Utc(2068, 1, 1, 17, 29, 46, 812000000)},
    {"29 February of a leap year", "UTC", SEPT, "date 02/29/24", Utc(2024, 2, 29, 17, 29, 46, 812000000)},
    {"29 February 2000", "UTC", SEPT, "date 02/29/00", Utc(2000, 2, 29, 17, 29, 46, 812000000)},
    // Local time of the process's zone, across daylight saving.
    {"summer to winter keeps the wall time", "America/New_York", Utc(2021, 7, 1, 16, 0, 0, 250000000), "date 01/15/21",
     Utc(2021, 1, 15, 17, 0, 0, 250000000)},
    {"local time of day", "America/New_York", Utc(2021, 7, 1, 16, 0, 0), "time 09:15:00", Utc(2021, 7, 1, 13, 15, 0)},
    {"local date, not the UTC date", "America/New_York", Utc(2021, 7, 2, 2, 0, 0), "time 12:00:00",
     Utc(2021, 7, 1, 16, 0, 0)},
    // 02:00-03:00 on 14 March 2021 does not exist: moved forward by the gap.
    {"date into the gap", "America/New_York", Utc(2021, 3, 13, 7, 30, 0, 500000000), "date 03/14/21",
     Utc(2021, 3, 14, 7, 30, 0, 500000000)},
    {"time into the gap", "America/New_York", Utc(2021, 3, 14, 16, 0, 0), "time 02:30:00", Utc(2021, 3, 14, 7, 30, 0)},
    {"first second after the gap", "America/New_York", Utc(2021, 3, 14, 16, 0, 0), "time 03:00:00",
     Utc(2021, 3, 14, 7, 0, 0)},
    // 01:00-02:00 on 7 November 2021 happens twice: the earlier one (EDT).
    {"time in the repeated hour", "America/New_York", Utc(2021, 11, 7, 15, 0, 0), "time 01:30:00",
     Utc(2021, 11, 7, 5, 30, 0)},
    {"time in the repeated hour, during its second run", "America/New_York", Utc(2021, 11, 7, 6, 30, 0),
     "time 01:30:00", Utc(2021, 11, 7, 5, 30, 0)},
    {"date into the repeated hour", "America/New_York", Utc(2021, 11, 6, 5, 30, 0, 750000000), "date 11/07/21",
     Utc(2021, 11, 7, 5, 30, 0, 750000000)},
    // Tehran 2021: 00:00 on 22 March became 01:00; 24:00 on 21 September became 23:00.
    {"Tehran winter to summer", "Asia/Tehran", Utc(2021, 1, 10, 8, 30, 0), "date 07/10/21", Utc(2021, 7, 10, 7, 30, 0)},
    {"Tehran gap", "Asia/Tehran", Utc(2021, 3, 22, 6, 0, 0), "time 00:30:00", Utc(2021, 3, 21, 21, 0, 0)},
    {"Tehran repeated hour", "Asia/Tehran", Utc(2021, 9, 21, 12, 0, 0), "time 23:30:00", Utc(2021, 9, 21, 19, 0, 0)},
    {"Tehran after the repeated hour", "Asia/Tehran", Utc(2021, 9, 22, 12, 0, 0), "time 00:00:00",
     Utc(2021, 9, 21, 20, 30, 0)},
};

TEST(TempovarCmdTest, DateAndTimeSetTheLocalClock) {
  for (const ClockCase& c : CLOCK_CASES) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.zone + " " + c.line);
    // TZ is set for this case only. Tehran example, at +3:30 in winter and +4:30 in summer that
    // year: now 2021-03-22 06:00 UTC is 10:30 local; time 00:30 falls in the skipped hour and
    // becomes 01:30 at +4:30, which is 2021-03-21 21:00 UTC.
    ScopedZone zone(c.zone);
    FakeClockBackend backend;
    backend.now = c.now;
    Outcome outcome = RunWith(backend, {"/c", c.line});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    // Each accepted line sets the clock exactly once and never touches the zone.
    EXPECT_EQ(backend.clockSets, 1);
    EXPECT_EQ(Show(backend.now), Show(c.expected));
    EXPECT_EQ(backend.zoneSets, 0);
  }
}

TEST(TempovarCmdTest, TzutilSetsTheMatchingIanaZone) {
  const std::pair<const char*, const char*> cases[] = {
      {"Iran Standard Time", "Asia/Tehran"},
      {"Eastern Standard Time", "America/New_York"},
      {"W. Europe Standard Time", "Europe/Berlin"},
  };
  // The Windows id is mapped to its IANA name, and only that name reaches the backend; the clock
  // is not set.
  for (const auto& [windows, iana] : cases) {
    SCOPED_TRACE(windows);
    FakeClockBackend backend;
    backend.now = SEPT;
    Outcome outcome = RunWith(backend, {"/c", std::string("tzutil /s \"") + windows + "\""});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(backend.zone, iana);
    EXPECT_EQ(backend.clockSets, 0);
  }
}

TEST(TempovarCmdTest, EveryOtherInputChangesNothingAndSaysWhyOnOneLine) {
  using Args = std::vector<std::string>;
  // Each case must fail. They cover a wrong or missing switch, extra or split arguments, wrong
  // letter case, extra or doubled spaces, trailing characters, wrong digit counts or separators,
  // signs, out-of-range or impossible dates and times, and badly quoted or unknown zone ids.
  const std::vector<Args> cases = {
      {},
      {"/c"},
      {"/C", "time 12:00:00"},
      {"/k", "time 12:00:00"},
      {"-c", "time 12:00:00"},
      {"time 12:00:00"},
      {"/c", "time 12:00:00", "extra"},
      {"/c", "time", "12:00:00"},
      {"/c", ""},
      {"/c", "dir"},
      {"/c", "echo date 01/01/21"},
      {"/c", "date"},
      {"/c", "date "},
      {"/c", "DATE 01/01/21"},
      {"/c", " date 01/01/21"},
      {"/c", "date  01/01/21"},
      {"/c", "date 01/01/21 "},
      {"/c", "date 01/01/21\n"},
      {"/c", "date 01/01/21; time 12:00:00"},
      {"/c", "date 1/01/21"},
      {"/c", "date 01/1/21"},
      {"/c", "date 01/01/2021"},
      {"/c", "date 01-01-21"},
      {"/c", "date 01.01.21"},
      {"/c", "date +1/01/21"},
      {"/c", "date -1/01/21"},
      {"/c", "date 0x/01/21"},
      {"/c", "date 01/01/2"},
      {"/c", "date /01/01/21"},
      {"/c", "date 02/30/21"},
      {"/c", "date 02/29/21"},
      {"/c", "date 02/29/00x"},
      {"/c", "date 04/31/21"},
      {"/c", "date 13/01/21"},
      {"/c", "date 00/10/21"},
      {"/c", "date 01/00/21"},
      {"/c", "date 01/32/21"},
      {"/c", "time 25:00:00"},
      {"/c", "time 24:00:00"},
      {"/c", "time 12:60:00"},
      {"/c", "time 12:00:60"},
      {"/c", "time 12:00"},
      {"/c", "time 12:00:00.5"},
      {"/c", "time 12:00:00 "},
      {"/c", "time 1:00:00"},
      {"/c", "time 12.00.00"},
      {"/c", "time -1:00:00"},
      {"/c", "time +1:00:00"},
      {"/c", "time 1a:00:00"},
      {"/c", "time \xd9\xa1\xd9\xa2:00:00"},  // Arabic-Indic digits
      {"/c", "TIME 12:00:00"},
      {"/c", "tzutil /s Iran Standard Time"},
      {"/c", "tzutil /s \"Iran Standard Time"},
      {"/c", "tzutil /s Iran Standard Time\""},
      {"/c", "tzutil /s \"Iran Standard Time\" "},
      {"/c", "tzutil /s \"Iran Standard Time\" /x"},
      {"/c", "tzutil /s \"Iran \"Standard\" Time\""},
      {"/c", "tzutil /s \"\""},
      {"/c", "tzutil /S \"Iran Standard Time\""},
      {"/c", "tzutil /g"},
      {"/c", "tzutil /l"},
      {"/c", "tzutil  /s \"Iran Standard Time\""},
      {"/c", "tzutil /s \"Iran\tStandard Time\""},
      {"/c", "tzutil /s \"Iran Standard Time_dstoff\""},
      {"/c", "tzutil /s \"No Such Standard Time\""},
      {"/c", "tzutil /s \"Asia/Tehran\""},
      {"/c", "tzutil /s \"" + std::string(300, 'A') + "\""},
  };
  for (const Args& args : cases) {
    std::string shown;
    // Brackets show each argument's bounds, so empty arguments and trailing spaces are visible in
    // the trace.
    for (const std::string& arg : args) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    // Runs under a zone with daylight saving, as the clock cases do.
    ScopedZone zone("America/New_York");
    FakeClockBackend backend;
    backend.now = SEPT;
    Outcome outcome = RunWith(backend, args);
    EXPECT_NE(outcome.status, 0);
    ExpectOneErrorLine(outcome.errors);
    EXPECT_EQ(backend.clockSets, 0);
    EXPECT_EQ(backend.zoneSets, 0);
    // The fake clock must still show SEPT, down to the nanosecond.
    EXPECT_EQ(Show(backend.now), Show(SEPT));
  }
}

TEST(TempovarCmdTest, BackendFailureIsReportedOnOneLine) {
  const char* lines[] = {"date 01/01/22", "time 12:00:00", "tzutil /s \"Iran Standard Time\""};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    FakeClockBackend backend;
    backend.now = SEPT;
    // Both failures are armed, so whichever backend call the line reaches, clock or zone, refuses.
    backend.failClock = true;
    backend.failZone = true;
    Outcome outcome = RunWith(backend, {"/c", line});
    EXPECT_NE(outcome.status, 0);
    ExpectOneErrorLine(outcome.errors);
    // The backend's own reason must appear inside the single line.
    EXPECT_NE(outcome.errors.find("refused by the test"), std::string::npos) << outcome.errors;
    EXPECT_EQ(Show(backend.now), Show(SEPT));
    // A refused zone set leaves no zone recorded.
    EXPECT_EQ(backend.zone, "");
  }
}

TEST(ParseCommandLineTest, AcceptsExactlyTheThreeForms) {
  // Two-digit years follow the same 69/68 split as the clock cases. "UTC+12" shows that the id is
  // taken as written between the quotes.
  const std::pair<std::string, Command> cases[] = {
      {"date 09/18/21", SetDateCommand{2021, 9, 18}},
      {"date 12/31/69", SetDateCommand{1969, 12, 31}},
      {"date 01/01/68", SetDateCommand{2068, 1, 1}},
      {"time 17:29:46", SetTimeCommand{17, 29, 46}},
      {"time 00:00:00", SetTimeCommand{0, 0, 0}},
      {"tzutil /s \"Iran Standard Time\"", SetZoneCommand{"Iran Standard Time"}},
      {"tzutil /s \"UTC+12\"", SetZoneCommand{"UTC+12"}},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    ParsedLine parsed = ParseCommandLine(line);
    // When no command comes back, the error text is printed with the failure.
    ASSERT_TRUE(parsed.command.has_value()) << parsed.error;
    EXPECT_EQ(*parsed.command, expected);
    EXPECT_EQ(parsed.error, "");
  }
}

TEST(ParseCommandLineTest, RejectsEmbeddedNulAndTruncatedInput) {
  using namespace std::string_view_literals;
  // String-view literals keep embedded NULs and exact lengths. As C strings, "date 01/01/21\0"
  // would end at the NUL and become a valid line.
  for (std::string_view line : {"date 01/01/21\0"sv, "date 01/0\0/21"sv, "time 12:00:0"sv,
                                "tzutil /s \"Iran\0Standard Time\""sv, "tzutil /s \""sv, "tzutil /s \"\"\""sv}) {
    SCOPED_TRACE(std::string(line));
    ParsedLine parsed = ParseCommandLine(line);
    EXPECT_FALSE(parsed.command.has_value());
    EXPECT_FALSE(parsed.error.empty());
    // Each reason holds no newline, so it fits the one-line error format.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

// A temporary root with a zone directory and the machine's two zone files,
// and a hardware clock that records what is stored on it.
class ZoneFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only Asia/Tehran is copied in, so every other zone is missing in this root.
    fs::create_directories(root.path() / "etc");
    fs::create_directories(root.path() / "usr/share/zoneinfo/Asia");
    fs::copy_file("/usr/share/zoneinfo/Asia/Tehran", root.path() / "usr/share/zoneinfo/Asia/Tehran");
    // The first file starts as Etc/UTC with mode 0644.
    WriteText(Timezone(), "Etc/UTC\n");
    fs::permissions(Timezone(), fs::perms(0644));
    // The link target is an absolute path outside the root; the tests compare the target text, not
    // what it points to.
    fs::create_symlink("/usr/share/zoneinfo/Etc/UTC", Localtime());
  }

  fs::path Timezone() const { return root.path() / "etc/timezone"; }
  fs::path Localtime() const { return root.path() / "etc/localtime"; }
  // adjtime sits outside etc, so it never appears in EtcNames.
  fs::path Adjtime() const { return root.path() / "adjtime"; }
  std::string LocaltimeTarget() const {
    std::error_code error;
    return fs::read_symlink(Localtime(), error).string();
  }
  fs::perms TimezoneMode() const { return fs::status(Timezone()).permissions(); }
  // Sorted names in etc; any extra entry is a temporary left behind.
  std::vector<std::string> EtcNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path() / "etc")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A directory in the way of the rename that replaces /etc/localtime.
  void BlockLocaltime() {
    // Puts a non-empty directory where the link was, and a rename of a file or link cannot replace
    // it.
    fs::remove(Localtime());
    fs::create_directory(Localtime());
    WriteText(Localtime() / "keep", "x");
  }
  Outcome SetZone(const std::string& windowsId) {
    // A real backend on the temporary root. Its hardware clock is the lambda, which records each
    // wall time and returns hardwareClockFailure, where empty means success; its warnings are
    // appended to warnings.
    LinuxClockBackend backend(
        root.path(),
        [this](const std::tm& wall) {
          hardwareClock.push_back(wall);
          return hardwareClockFailure;
        },
        Adjtime().string(), [this](const std::string& warning) { warnings.push_back(warning); });
    return RunWith(backend, {"/c", "tzutil /s \"" + windowsId + "\""});
  }

  TempDir root;
  std::vector<std::string> warnings;
  std::vector<std::tm> hardwareClock;  // every value stored on it
  std::string hardwareClockFailure;    // the reason it gives, when not empty
};

// The modes that a replaced first file must keep.
const fs::perms MODES[] = {fs::perms(0644), fs::perms(0640), fs::perms(0600)};

TEST_F(ZoneFilesTest, ReplacesBothFilesKeepingTheFirstOnesMode) {
  for (fs::perms mode : MODES) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Reset on each round, so every mode is tried on a fresh Etc/UTC file.
    WriteText(Timezone(), "Etc/UTC\n");
    fs::permissions(Timezone(), mode);
    Outcome outcome = SetZone("Iran Standard Time");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(ReadText(Timezone()), "Asia/Tehran\n");
    EXPECT_EQ(TimezoneMode(), mode);
    EXPECT_TRUE(fs::is_symlink(Localtime()));
    EXPECT_EQ(LocaltimeTarget(), "/usr/share/zoneinfo/Asia/Tehran");
    EXPECT_EQ(EtcNames(), (std::vector<std::string>{"localtime", "timezone"}));  // no temporary left
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ZoneFilesTest, NewFirstFileIsReadableByAll) {
  // With no first file to take a mode from, the new one gets 0644.
  fs::remove(Timezone());
  Outcome outcome = SetZone("Iran Standard Time");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(ReadText(Timezone()), "Asia/Tehran\n");
  EXPECT_EQ(TimezoneMode(), fs::perms(0644));
}

TEST_F(ZoneFilesTest, MissingZoneFileChangesNothing) {
  Outcome outcome = SetZone("Eastern Standard Time");  // America/New_York is not in this root
  EXPECT_NE(outcome.status, 0);
  ExpectOneErrorLine(outcome.errors);
  // The reason names the zone whose file is missing.
  EXPECT_NE(outcome.errors.find("America/New_York"), std::string::npos) << outcome.errors;
  EXPECT_EQ(ReadText(Timezone()), "Etc/UTC\n");
  EXPECT_EQ(LocaltimeTarget(), "/usr/share/zoneinfo/Etc/UTC");
  EXPECT_EQ(EtcNames(), (std::vector<std::string>{"localtime", "timezone"}));
}

TEST_F(ZoneFilesTest, FirstFileIsRestoredWithItsModeWhenTheSecondCannotBeReplaced) {
  BlockLocaltime();
  // LOCAL means a finished zone change would store a wall time, so an empty record at the end
  // shows that no store happened.
  WriteText(Adjtime(), "0.0 0 0.0\n0\nLOCAL\n");
  for (fs::perms mode : MODES) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::permissions(Timezone(), mode);
    Outcome outcome = SetZone("Iran Standard Time");
    EXPECT_NE(outcome.status, 0);
    ExpectOneErrorLine(outcome.errors);
    EXPECT_EQ(ReadText(Timezone()), "Etc/UTC\n");
    EXPECT_EQ(TimezoneMode(), mode);
    EXPECT_TRUE(fs::is_directory(Localtime()));
    EXPECT_EQ(EtcNames(), (std::vector<std::string>{"localtime", "timezone"}));
  }
  EXPECT_TRUE(hardwareClock.empty());  // the zone did not change
}

TEST_F(ZoneFilesTest, AbsentFirstFileIsRemovedAgainWhenTheSecondFails) {
  // The first file did not exist before, so undoing means deleting it, not writing Etc/UTC back.
  fs::remove(Timezone());
  BlockLocaltime();
  Outcome outcome = SetZone("Iran Standard Time");
  EXPECT_NE(outcome.status, 0);
  ExpectOneErrorLine(outcome.errors);
  EXPECT_FALSE(fs::exists(Timezone()));
  EXPECT_EQ(EtcNames(), (std::vector<std::string>{"localtime"}));
}

TEST_F(ZoneFilesTest, MissingEtcDirectoryFailsCleanly) {
  fs::remove_all(root.path() / "etc");
  Outcome outcome = SetZone("Iran Standard Time");
  EXPECT_NE(outcome.status, 0);
  ExpectOneErrorLine(outcome.errors);
  // A missing etc makes the command fail without creating etc.
  EXPECT_FALSE(fs::exists(root.path() / "etc"));
}

std::string ShowWall(const std::tm& t) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  return text;
}

// Whole seconds of CLOCK_REALTIME, used to bracket the moment the command reads.
std::time_t RealtimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Tehran's wall time at each second from `first` to `last`.
std::vector<std::string> TehranWallTimes(std::time_t first, std::time_t last) {
  // TZ is switched for localtime_r and restored when zone leaves scope on return.
  ScopedZone zone("Asia/Tehran");
  std::vector<std::string> walls;
  // The range is inclusive. before and after are usually equal, giving one wall time, or differ by
  // one when a second turned during the command.
  for (std::time_t t = first; t <= last; ++t) {
    std::tm wall{};
    localtime_r(&t, &wall);
    walls.push_back(ShowWall(wall));
  }
  return walls;
}

// A hardware clock kept in local time is stored again as the new zone's wall
// time; one kept in UTC does not depend on the zone and is left alone.
TEST_F(ZoneFilesTest, ZoneChangeRewritesAHardwareClockKeptInLocalTime) {
  struct Case {
    const char* adjtime;  // nullptr: no adjtime file
    bool rewritten;
  };
  const Case cases[] = {
      {"0.0 0 0.0\n0\nLOCAL\n", true},
      {"0.0 0 0.0\n0\nUTC\n", false},
      {nullptr, false},
  };
  // The process's own zone is neither the old zone nor the new one.
  ScopedZone processZone("America/New_York");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adjtime != nullptr ? c.adjtime : "no adjtime");
    // The adjtime file is reset for each case, so one case's setting cannot leak into the next.
    fs::remove(Adjtime());
    if (c.adjtime != nullptr) WriteText(Adjtime(), c.adjtime);
    hardwareClock.clear();
    // The clock the command reads (time() reads a coarser one, which can
    // still show the last second after CLOCK_REALTIME has turned).
    const std::time_t before = RealtimeSeconds();
    Outcome outcome = SetZone("Iran Standard Time");
    const std::time_t after = RealtimeSeconds();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(ReadText(Timezone()), "Asia/Tehran\n");
    // One store for LOCAL; none for UTC or for a missing file.
    ASSERT_EQ(hardwareClock.size(), c.rewritten ? 1u : 0u);
    if (c.rewritten) {
      // The stored wall time must be Tehran's at some second the command could have read. For
      // example, 2021-09-18 12:00:00 UTC would be stored as 16:30:00 at +4:30.
      const std::vector<std::string> expected = TehranWallTimes(before, after);
      EXPECT_NE(std::find(expected.begin(), expected.end(), ShowWall(hardwareClock[0])), expected.end())
          << "stored " << ShowWall(hardwareClock[0]) << ", Tehran showed " << expected.front() << " to "
          << expected.back();
    }
    EXPECT_STREQ(std::getenv("TZ"), "America/New_York");  // the process's zone is back
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ZoneFilesTest, HardwareClockFailureOnAZoneChangeIsOnlyAWarning) {
  WriteText(Adjtime(), "0.0 0 0.0\n0\nLOCAL\n");
  // The lambda returns this reason. The zone change still succeeds, and the reason comes back as
  // exactly one warning with a fixed prefix.
  hardwareClockFailure = "/dev/rtc0: Permission denied";
  Outcome outcome = SetZone("Iran Standard Time");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(ReadText(Timezone()), "Asia/Tehran\n");
  EXPECT_EQ(LocaltimeTarget(), "/usr/share/zoneinfo/Asia/Tehran");
  EXPECT_EQ(hardwareClock.size(), 1u);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"warning: the hardware clock was not set: /dev/rtc0: Permission denied"}));
}

TEST(HardwareClockTest, AdjtimeThirdLineChoosesLocalTime) {
  // Only a third line reading LOCAL, with or without its newline, gives true. LOCAL on another
  // line, a missing third line, an empty file and a missing file all give false.
  const std::pair<const char*, bool> cases[] = {
      {"0.0 0 0.0\n0\nUTC\n", false}, {"0.0 0 0.0\n0\nLOCAL\n", true}, {"0.0 0 0.0\n0\nLOCAL", true},
      {"LOCAL\n0\nUTC\n", false},     {"0.0 0 0.0\n0\n", false},       {"", false},
  };
  TempDir dir;
  for (const auto& [content, local] : cases) {
    SCOPED_TRACE(content);
    WriteText(dir / "adjtime", content);
    EXPECT_EQ(HardwareClockKeepsLocalTime((dir / "adjtime").string()), local);
  }
  EXPECT_FALSE(HardwareClockKeepsLocalTime((dir / "missing").string()));
}

TEST(HardwareClockTest, UnusableDeviceGivesAReason) {
  TempDir dir;
  WriteText(dir / "not-a-clock", "");
  std::tm wall{};
  // tm_year counts from 1900 and tm_mon from 0, so 121, 8 and 18 mean 18 September 2021.
  wall.tm_year = 121;
  wall.tm_mon = 8;
  wall.tm_mday = 18;
  for (const fs::path& device : {dir / "missing", dir / "not-a-clock"}) {
    SCOPED_TRACE(device);
    // RtcDevice gives a callable that stores a wall time and returns a reason. For a missing path
    // or a plain file, that reason must name the device.
    std::string reason = RtcDevice(device.string())(wall);
    EXPECT_NE(reason.find(device.string()), std::string::npos) << reason;
  }
}

// A session fed through a pipe: its exit status and its answers, one a line.
struct SessionRun {
  int status = -1;
  std::vector<std::string> answers;
};

// One answer split into its status, its moment and its message.
struct SessionAnswer {
  int status = -1;
  long long atMs = -1;
  std::string message;
};

SessionAnswer Split(const std::string& answer) {
  SessionAnswer split;
  std::istringstream fields(answer);
  // Parses "status atMs message": "0 1234" gives status 0, moment 1234 and an empty message. The
  // message is the rest of the line after the spaces.
  fields >> split.status >> split.atMs;
  std::getline(fields >> std::ws, split.message);
  return split;
}

long long BootMsNow() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Milliseconds on CLOCK_BOOTTIME, so 5 s and 250000000 ns give 5250. The answers' moments are
  // checked against this clock.
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Runs a session on `backend` that reads `input`, written at once and then
// closed; or, when `lateLine` is given, written after `lateAfter` on a pipe
// left open until then.
SessionRun RunSessionWith(FakeClockBackend& backend, const std::string& input,
                          std::chrono::milliseconds idleLimit = SESSION_IDLE_LIMIT, const std::string& lateLine = {},
                          std::chrono::milliseconds lateAfter = {}) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // The whole input is written before the session starts, so it must fit in the pipe's buffer;
  // inputs here are a few hundred bytes at most.
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  std::thread late;
  if (lateLine.empty()) {
    // Closing at once gives the session end of input right after the last byte.
    close(fds[1]);
  } else {
    // The write end is captured by value, and the thread alone closes it.
    late = std::thread([&, writer = fds[1]] {
      std::this_thread::sleep_for(lateAfter);
      // The session may have ended and closed nothing of ours: the line just waits.
      EXPECT_EQ(write(writer, lateLine.data(), lateLine.size()), static_cast<ssize_t>(lateLine.size()));
      close(writer);
    });
  }
  std::ostringstream answers;
  SessionRun run;
  run.status = RunSession(fds[0], answers, backend, idleLimit);
  // Joined before fds[0] is closed, so the late write always finds the read end open and waits in
  // the pipe instead of failing.
  if (late.joinable()) late.join();
  close(fds[0]);
  std::istringstream lines(answers.str());
  // Each output line is one answer, and the first one is SESSION_READY.
  for (std::string line; std::getline(lines, line);) run.answers.push_back(line);
  return run;
}

TEST(TempovarCmdSessionTest, RunsThePressLinesInOrderAndAnswersEachWithItsMoment) {
  ScopedZone zone("UTC");
  FakeClockBackend backend;
  backend.now = SEPT;
  // The answers' moments must fall between this reading and the one taken after the session.
  const long long before = BootMsNow();
  SessionRun run = RunSessionWith(backend, "date 01/02/22\ntime 08:07:06\ntzutil /s \"Iran Standard Time\"\n");
  const long long after = BootMsNow();
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.answers.size(), 4u);
  EXPECT_EQ(run.answers[0], SESSION_READY);
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(run.answers[i]);
    const SessionAnswer answer = Split(run.answers[i]);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.message, "");
    EXPECT_GE(answer.atMs, before);
    EXPECT_LE(answer.atMs, after);
  }
  // The time line zeroed the date line's fraction, giving 2022-01-02 08:07:06.0.
  EXPECT_EQ(Show(backend.now), Show(Utc(2022, 1, 2, 8, 7, 6)));
  EXPECT_EQ(backend.clockSets, 2);
  EXPECT_EQ(backend.zone, "Asia/Tehran");
}

// One refused session. statuses gives each answer's status, and clockSets and zoneSets count what
// ran before the refusal.
struct RefusedSession {
  const char* what;
  std::string input;
  std::vector<int> statuses;  // of the answers after "ready"
  const char* lastMessage;    // the last answer's message holds this
  int clockSets;
  int zoneSets;
};

TEST(TempovarCmdSessionTest, AnythingButOneDateOneTimeOneZoneEndsItWithAReason) {
  const char* const ZONE = "tzutil /s \"Iran Standard Time\"\n";
  // Order refusals answer 2 and command errors answer 1. For example, in "zone before time" the
  // date line runs (status 0, one clock set) and then the zone line is refused (status 2).
  const RefusedSession cases[] = {
      {"time first", "time 17:29:46\n", {2}, "session: the time line before the date line", 0, 0},
      {"zone first", ZONE, {2}, "session: the zone line before the date line", 0, 0},
      {"zone before time",
       std::string("date 09/18/21\n") + ZONE,
       {0, 2},
       "session: the zone line before the time line",
       1,
       0},
      {"a second date line", "date 09/18/21\ndate 09/19/21\n", {0, 2}, "session: a second date line", 1, 0},
      {"a second time line",
       "date 09/18/21\ntime 17:29:46\ntime 17:29:47\n",
       {0, 0, 2},
       "session: a second time line",
       2,
       0},
      {"a malformed line, checked as /c does", "date 02/30/21\n", {1}, "tempovar-cmd: date: no such date", 0, 0},
      {"a malformed time line", "date 09/18/21\ntime 1:00:00\n", {0, 1}, "tempovar-cmd: time: expected HH:MM:SS", 1, 0},
      {"an unknown command", "dir\n", {1}, "tempovar-cmd: unknown command", 0, 0},
      {"a line too long", std::string(300, 'a') + "\n", {2}, "session: a line longer than 255 bytes", 0, 0},
      {"the input ends inside a line", "date 09/18/21", {2}, "session: the input ended inside a line", 0, 0},
      {"a line with a carriage return", "date 09/18/21\r\n", {1}, "tempovar-cmd: date: expected MM/DD/YY", 0, 0},
  };
  for (const RefusedSession& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedZone zone("UTC");
    FakeClockBackend backend;
    backend.now = SEPT;
    SessionRun run = RunSessionWith(backend, c.input);
    ASSERT_EQ(run.answers.size(), c.statuses.size() + 1);
    EXPECT_EQ(run.answers[0], SESSION_READY);
    for (std::size_t i = 0; i < c.statuses.size(); ++i) EXPECT_EQ(Split(run.answers[i + 1]).status, c.statuses[i]);
    EXPECT_NE(run.answers.back().find(c.lastMessage), std::string::npos) << run.answers.back();
    // The session's exit status equals the last answer's status.
    EXPECT_EQ(run.status, c.statuses.back());
    EXPECT_EQ(backend.clockSets, c.clockSets);
    EXPECT_EQ(backend.zoneSets, c.zoneSets);
  }
}

TEST(TempovarCmdSessionTest, EndsAfterTheZoneLineAfterAFailureAndAfterItsIdleLimit) {
  ScopedZone zone("UTC");
  {
    SCOPED_TRACE("a second press's lines after the zone line are never read");
    FakeClockBackend backend;
    backend.now = SEPT;
    // Lines after the zone line stay unread: there are only two clock sets, and now is 09/18
    // 17:29:46, not 09/19 or :47.
    SessionRun run = RunSessionWith(
        backend, "date 09/18/21\ntime 17:29:46\ntzutil /s \"Iran Standard Time\"\ndate 09/19/21\ntime 17:29:47\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.answers.size(), 4u);
    EXPECT_EQ(backend.clockSets, 2);
    EXPECT_EQ(Show(backend.now), Show(Utc(2021, 9, 18, 17, 29, 46)));
  }
  {
    SCOPED_TRACE("a failed date command: the helper's own message, nothing more run");
    FakeClockBackend backend;
    backend.now = SEPT;
    backend.failClock = true;
    SessionRun run = RunSessionWith(backend, "date 09/18/21\ntime 17:29:46\n");
    // A backend failure gives session status SESSION_COMMAND_FAILED while the answer shows status
    // 1, and the time line is never read.
    EXPECT_EQ(run.status, SESSION_COMMAND_FAILED);
    ASSERT_EQ(run.answers.size(), 2u);
    EXPECT_EQ(Split(run.answers[1]).status, 1);
    EXPECT_EQ(Split(run.answers[1]).message, "tempovar-cmd: cannot set the clock: refused by the test");
    backend.failClock = false;
    // The refused clock set is not counted.
    EXPECT_EQ(backend.clockSets, 0);
  }
  {
    SCOPED_TRACE("a time line after the idle limit is not run");
    FakeClockBackend backend;
    backend.now = SEPT;
    // The 150 ms idle limit runs out long before the line written at 600 ms, so the session
    // refuses and ends with only the date set.
    SessionRun run = RunSessionWith(backend, "date 09/18/21\n", std::chrono::milliseconds(150), "time 17:29:46\n",
                                    std::chrono::milliseconds(600));
    EXPECT_EQ(run.status, SESSION_REFUSED);
    ASSERT_EQ(run.answers.size(), 3u);
    EXPECT_EQ(Split(run.answers[1]).status, 0);
    EXPECT_EQ(Split(run.answers[2]).status, SESSION_REFUSED);
    EXPECT_NE(run.answers[2].find("session: no line within"), std::string::npos) << run.answers[2];
    EXPECT_EQ(backend.clockSets, 1);
  }
  {
    SCOPED_TRACE("no input at all: nothing run, nothing wrong");
    FakeClockBackend backend;
    SessionRun run = RunSessionWith(backend, "");
    EXPECT_EQ(run.status, 0);
    // Empty input ends the session after its ready line, with status 0.
    EXPECT_EQ(run.answers, std::vector<std::string>{SESSION_READY});
  }
}

TEST(ZoneNameTest, OnlyNamesInsideTheZoneDirectory) {
  for (const char* good :
       {"Asia/Tehran", "Etc/GMT+5", "America/Port-au-Prince", "UTC", "America/Argentina/Buenos_Aires"}) {
    EXPECT_TRUE(IsSafeZoneName(good)) << good;
  }
  // Rejected names: empty, absolute, parent steps, trailing or doubled slashes, a dot step, a
  // space and a backslash.
  for (const char* bad : {"", "/etc/passwd", "../etc", "Asia/../../etc", "Asia/", "Asia//Tehran", "./UTC",
                          "Asia/Teh ran", "Asia\\Tehran"}) {
    EXPECT_FALSE(IsSafeZoneName(bad)) << bad;
  }
}

// --check reads a line as /c would and says what it would do: the same lines
// pass and fail, and a zone needs its file; nothing is set (no backend).
TEST(TempovarCmdTest, CheckSaysWhatALineWouldDoAndRefusesWhatRunWould) {
  struct Case {
    const char* line;
    const char* out;    // "" when refused
    const char* error;  // the start of the reason, "" when accepted
  };
  const Case cases[] = {
      {"date 12/18/26", "would set the date to 2026-12-18, keeping the time of day\n", ""},
      {"time 23:59:59", "would set the time of day to 23:59:59 on today's date\n", ""},
      {"tzutil /s \"Iran Standard Time\"", "would set the time zone to Asia/Tehran\n", ""},
      {"tzutil /s \"Tokyo Standard Time\"", "", "tempovar-cmd: tzutil: no zone file "},
      {"tzutil /s \"Nowhere\"", "", "tempovar-cmd: tzutil: unknown time zone id"},
      {"date 02/30/26", "", "tempovar-cmd: date:"},
      {"time 12:00", "", "tempovar-cmd: "},
  };
  const TempDir zones;
  fs::create_directories(zones.path() / "Asia");
  // A four-byte file at Asia/Tehran is enough for the check to accept that zone; Tokyo has no file
  // and is refused.
  std::ofstream(zones.path() / "Asia" / "Tehran") << "TZif";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ostringstream out;
    std::ostringstream errors;
    // The zone directory is passed with a trailing slash.
    const int status = CheckCommand(c.line, zones.path().string() + "/", out, errors);
    // Status 0 when the case expects output, and 1 when it is refused.
    EXPECT_EQ(status, *c.out != '\0' ? 0 : 1);
    EXPECT_EQ(out.str(), c.out);
    // rfind at position 0 tests that errors start with the expected text. An empty expected start
    // always matches, so the next line checks emptiness separately.
    EXPECT_EQ(errors.str().rfind(c.error, 0), 0u) << errors.str();
    EXPECT_EQ(errors.str().empty(), *c.error == '\0') << errors.str();
  }
}

}  // namespace
