// The window's side of the helper session, against the real tempovar-cmd
// (which can set nothing here: the process gives up CAP_SYS_TIME first) and
// against stand-ins written in sh, as anyone may write one.
#include "helper_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "support/no_clock_rights.h"
#include "support/temp_dir.h"
#include "time_text.h"

namespace {

// Runs once during static initialisation, before any test, so every test here runs without the
// right to set the clock; the first test asserts that it worked.
const bool CLOCK_RIGHTS_DROPPED = DropClockRights();

using std::chrono::milliseconds;
using std::chrono::seconds;

// The built tempovar-cmd in its session mode, with its own path repeated as argv[0].
platform::detail::Launch RealHelper() { return {TEMPOVAR_CMD_BUILT, {TEMPOVAR_CMD_BUILT, "--session"}}; }

// A stand-in for the helper: `body` run by /bin/sh.
class StandIn {
 public:
  // path_ can use dir_ here because dir_ is declared first and so is constructed first; the script
  // gets a sh shebang and mode 0755 so it can be run directly.
  explicit StandIn(const std::string& body) : path_(dir_.path() / "stand-in") {
    std::ofstream(path_) << "#!/bin/sh\n" << body << '\n';
    chmod(path_.c_str(), 0755);
  }
  platform::detail::Launch Launch() const { return {path_.string(), {path_.string()}}; }
  std::filesystem::path File(const char* name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Read(const std::filesystem::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(HelperSessionTest, ClockRightsAreDroppedForTheseTests) { ASSERT_TRUE(CLOCK_RIGHTS_DROPPED); }

TEST(HelperSessionTest, TheRealHelperAnswersWithItsMomentAndItsOwnMessage) {
  // The process starts dumpable; an open session must turn this off, and an ended one must turn it
  // back on (see the checks below).
  ASSERT_EQ(prctl(PR_GET_DUMPABLE), 1);
  platform::HelperSession session;
  const std::int64_t before = MonotonicMs();
  StepOutcome ready = session.Start(RealHelper(), false, seconds(10), {});
  ASSERT_EQ(ready.status, 0) << ready.message;
  EXPECT_TRUE(session.IsOpen());
  EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0) << "the socket must be out of reach of the user's other processes";

  StepOutcome date = session.Run("date 09/18/21");
  const std::int64_t after = MonotonicMs();
  // Status 1 is the helper's own failure, and its message comes through unchanged; atMs must fall
  // between the two MonotonicMs readings, so the helper reports its moment on the same clock.
  EXPECT_EQ(date.status, 1);
  EXPECT_EQ(date.message.rfind("tempovar-cmd: cannot set the clock: Operation not permitted", 0), 0u) << date.message;
  EXPECT_GE(date.atMs, before);
  EXPECT_LE(date.atMs, after);
  EXPECT_FALSE(session.IsOpen()) << "a failed line ends the session";
  EXPECT_EQ(prctl(PR_GET_DUMPABLE), 1);

  // The same session object can start again after a failed line.
  ASSERT_EQ(session.Start(RealHelper(), false, seconds(10), {}).status, 0);
  StepOutcome time = session.Run("time 17:29:46");
  // The helper refuses a time line that no date line came before; after that refusal, Run gives
  // -1.
  EXPECT_EQ(time.status, 2);
  EXPECT_EQ(time.message, "tempovar-cmd: session: the time line before the date line");
  EXPECT_EQ(session.Run("date 09/18/21").status, -1) << "nothing more after a refusal";
}

TEST(HelperSessionTest, AStandInGetsEachLineAsSentAndItsAnswersAreRead) {
  StandIn standIn(R"(echo ready
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$(dirname "$0")/lines"
  case $line in tzutil*) echo '1 43 tempovar-cmd: no such zone' ;; *) echo '0 42' ;; esac
done)");
  platform::HelperSession session;
  ASSERT_EQ(session.Start(standIn.Launch(), false, seconds(10), {}).status, 0);
  for (const char* line : {"date 09/18/21", "time 17:29:46"}) {
    StepOutcome outcome = session.Run(line);
    EXPECT_EQ(outcome.status, 0) << line;
    EXPECT_EQ(outcome.atMs, 42);
    EXPECT_EQ(outcome.message, "");
  }
  StepOutcome zone = session.Run("tzutil /s \"Iran Standard Time\"");
  EXPECT_EQ(zone.status, 1);
  EXPECT_EQ(zone.atMs, 43);
  EXPECT_EQ(zone.message, "tempovar-cmd: no such zone");
  EXPECT_FALSE(session.IsOpen());
  // The logged lines show that each line reached the helper byte for byte, quotes included, with
  // one newline after it.
  EXPECT_EQ(Read(standIn.File("lines")), "date 09/18/21\ntime 17:29:46\ntzutil /s \"Iran Standard Time\"\n");
  EXPECT_EQ(session.Run("date 09/18/21").status, -1);
}

struct FailedStart {
  const char* what;
  const char* body;  // of the stand-in; empty: nothing to start
  const char* reason;
};

TEST(HelperSessionTest, AFailedStartSaysWhyOnOneLineAndLeavesNothingOpen) {
  const FailedStart cases[] = {
      {"pkexec's dismissed prompt", "exit 126", "dismissed (pkexec: 126)"},
      {"pkexec's refusal", "exit 127", "refused or not obtained (pkexec: 127)"},
      {"another status", "exit 3", "pkexec ended with status 3"},
      {"killed by a signal", "kill -KILL $$", "pkexec was killed by signal 9"},
      {"something else than ready", "echo hello", "the helper did not start its session"},
      {"no answer in time", "exec sleep 20", "not given within 1 s"},
      {"nothing to start", "", "cannot start "},
  };
  for (const FailedStart& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn standIn(c.body);
    platform::detail::Launch launch = standIn.Launch();
    // An empty body makes the launch point at a file that does not exist.
    if (*c.body == '\0') launch.path = standIn.File("missing").string();
    platform::HelperSession session;
    // The 300 ms limit keeps the "exec sleep 20" case short.
    StepOutcome outcome = session.Start(launch, true, milliseconds(300), {});
    EXPECT_EQ(outcome.status, -1);
    EXPECT_NE(outcome.message.find(c.reason), std::string::npos) << outcome.message;
    // Every reason must fit on one line.
    EXPECT_EQ(outcome.message.find('\n'), std::string::npos);
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), 1);
  }
}

TEST(HelperSessionTest, AStopEndsTheWaitForTheAuthorisation) {
  StandIn standIn("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 20");
  std::stop_source stop;
  // After 300 ms, well inside the 20 s limit, this requests a stop, so Start can only return early
  // because of the stop; the jthread joins when the test ends.
  std::jthread closeBox([&] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.request_stop();
  });
  platform::HelperSession session;
  StepOutcome outcome = session.Start(standIn.Launch(), true, seconds(20), stop.get_token());
  EXPECT_EQ(outcome.status, -1);
  EXPECT_EQ(outcome.message, "cancelled");
  EXPECT_FALSE(session.IsOpen());
  const pid_t pid = std::stoi(Read(standIn.File("pid")));
  // Signal 0 only asks whether the process exists; a zombie would still count, so the process must
  // also have been reaped.
  EXPECT_EQ(kill(pid, 0), -1) << "the program that waited is still there";
}

TEST(HelperSessionTest, AHelperThatDiesOrHangsIsReportedAndEnded) {
  {
    SCOPED_TRACE("killed while it runs a line");
    StandIn standIn("echo ready; read -r line; kill -KILL $$");
    platform::HelperSession session;
    ASSERT_EQ(session.Start(standIn.Launch(), true, seconds(10), {}).status, 0);
    StepOutcome outcome = session.Run("date 09/18/21");
    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.message, "no answer from the helper: the helper was killed by signal 9");
    EXPECT_FALSE(session.IsOpen());
  }
  {
    SCOPED_TRACE("no answer in time, and deaf to its input's end");
    // exec sleep never reads its input, so closing that input does not end it; the session has to
    // end it some other way.
    StandIn standIn("echo $$ > \"$(dirname \"$0\")/pid\"; echo ready; exec sleep 20");
    platform::HelperSession session;
    ASSERT_EQ(session.Start(standIn.Launch(), false, seconds(10), {}).status, 0);
    // The second argument limits the wait for the answer to 200 ms.
    StepOutcome outcome = session.Run("date 09/18/21", milliseconds(200));
    EXPECT_EQ(outcome.status, -1);
    EXPECT_NE(outcome.message.find("no answer from the helper"), std::string::npos) << outcome.message;
    EXPECT_FALSE(session.IsOpen());
    const pid_t pid = std::stoi(Read(standIn.File("pid")));
    EXPECT_EQ(kill(pid, 0), -1) << "the helper was left running";
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), 1);
  }
}

}  // namespace
