// The Linux command runner: which program gets the command line, with which
// arguments, and how its end becomes the result.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"
#include "system.h"
#include "system_linux.h"

namespace fs = std::filesystem;
using platform::detail::InterpreterLaunch;
using platform::detail::Launch;
using platform::detail::SystemIn;

namespace {

// A stand-in interpreter: logs its arguments (NUL-terminated, after their
// count) to <path>.log, then does `ending` (e.g. "exit 3").
fs::path WriteRecorder(const fs::path& path, const std::string& ending) {
  WriteText(path, "#!/bin/bash\n"
                  "{ printf '%s\\0' \"$#\" \"$0\" \"$@\"; } > \"$0.log\"\n"
                  "grep '^SigIgn:' /proc/$$/status > \"$0.signals\"\n" +
                      ending + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

// The arguments that the recorder at `path` received, argv[0] first; empty
// when it never ran.
std::vector<std::string> RecordedArgs(const fs::path& path) {
  std::string log = ReadText(path.string() + ".log");
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(log.substr(start, end - start));
  }
  if (fields.empty() || std::to_string(fields.size() - 2) != fields[0]) return {};
  return {fields.begin() + 1, fields.end()};
}

const std::string LINE = "time 17:29:46";

TEST(SystemTest, ComspecGetsSlashCAndTheLineAndItsStatusIsTheResult) {
  for (int status : {0, 1, 255}) {
    TempDir dir;
    fs::path recorder = WriteRecorder(dir / "cmd", "exit " + std::to_string(status));
    EXPECT_EQ(SystemIn(recorder.c_str(), dir.path(), LINE, true), status);
    EXPECT_EQ(RecordedArgs(recorder), (std::vector<std::string>{recorder, "/c", LINE}));
  }
}

TEST(SystemTest, InterpreterKilledBySignalIsAFailure) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "kill -KILL $$");
  EXPECT_EQ(SystemIn(recorder.c_str(), dir.path(), LINE, true), 128 + SIGKILL);
  EXPECT_FALSE(RecordedArgs(recorder).empty());
}

TEST(SystemTest, ShellCharactersReachTheInterpreterUnchangedAndRunNothing) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "exit 0");
  const fs::path marker = dir / "x";
  const std::string line = "date 01/01/21; touch " + marker.string() + " $(id) | && `touch " + marker.string() +
                           "` > " + marker.string() + " 'q\" \\";
  EXPECT_EQ(SystemIn(recorder.c_str(), dir.path(), line, true), 0);
  EXPECT_EQ(RecordedArgs(recorder), (std::vector<std::string>{recorder, "/c", line}));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(SystemTest, UnstartableComspecFallsBackToTheInterpreterBesideTheProgram) {
  struct Case {
    const char* what;
    std::string comspec;  // "-" for unset
  };
  for (const Case& c : {Case{"missing file", "missing"}, Case{"not executable", "plain"}, Case{"a directory", "sub"},
                        Case{"empty", ""}, Case{"unset", "-"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteText(dir / "plain", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "sub");
    fs::path fake = WriteRecorder(dir / "tempovar-cmd", "exit 7");
    std::string comspec = c.comspec.empty() || c.comspec == "-" ? c.comspec : (dir / c.comspec).string();
    EXPECT_EQ(SystemIn(c.comspec == "-" ? nullptr : comspec.c_str(), dir.path(), LINE, true), 7);
    EXPECT_EQ(RecordedArgs(fake), (std::vector<std::string>{fake, "/c", LINE}));
  }
}

TEST(SystemTest, NothingToStartGivesMinusOne) {
  TempDir dir;
  EXPECT_EQ(SystemIn((dir / "missing").c_str(), dir.path(), LINE, true), -1);
  EXPECT_EQ(SystemIn(nullptr, dir.path(), LINE, true), -1);
  EXPECT_EQ(SystemIn(nullptr, "", LINE, true), -1);
}

TEST(SystemTest, InterpreterRunsDirectlyWithRightsAndThroughPkexecWithout) {
  const std::string line = "tzutil /s \"Iran Standard Time\"";
  Launch direct = InterpreterLaunch("/opt/t/bin", line, true);
  EXPECT_EQ(direct.path, "/opt/t/bin/tempovar-cmd");
  EXPECT_EQ(direct.argv, (std::vector<std::string>{"/opt/t/bin/tempovar-cmd", "/c", line}));

  Launch elevated = InterpreterLaunch("/opt/t/bin", line, false);
  EXPECT_EQ(elevated.path, "/usr/bin/pkexec");
  EXPECT_EQ(elevated.argv, (std::vector<std::string>{"/usr/bin/pkexec", "/opt/t/bin/tempovar-cmd", "/c", line}));
}

TEST(SystemTest, PublicSystemUsesComspecFromTheEnvironment) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "exit 42");
  const char* old = std::getenv("COMSPEC");
  std::string saved = old != nullptr ? old : "";
  setenv("COMSPEC", recorder.c_str(), 1);
  const int status = platform::system(LINE);
  if (old != nullptr) {
    setenv("COMSPEC", saved.c_str(), 1);
  } else {
    unsetenv("COMSPEC");
  }
  EXPECT_EQ(status, 42);
  EXPECT_EQ(RecordedArgs(recorder), (std::vector<std::string>{recorder, "/c", LINE}));
}

TEST(SystemTest, ProgramDirectoryHoldsThisProgram) {
  const std::string directory = platform::detail::ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(fs::equivalent(fs::path(directory) / "system_test", "/proc/self/exe"));
}

TEST(SystemTest, ChildStartsWithSigpipeAtItsDefaultAndNothingBlocked) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "exit 0");
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const int status = SystemIn(recorder.c_str(), dir.path(), LINE, true);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_EQ(status, 0);
  const std::string ignored = ReadText(recorder.string() + ".signals");
  ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
  const unsigned long long mask = std::stoull(ignored.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

void NoteSignal(int) {}

TEST(SystemTest, WaitingSurvivesInterruptingSignals) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "sleep 0.5; exit 3");
  struct sigaction note {};
  struct sigaction previous {};
  note.sa_handler = NoteSignal;  // no SA_RESTART: waitpid fails with EINTR
  sigaction(SIGUSR1, &note, &previous);
  const pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const int status = SystemIn(recorder.c_str(), dir.path(), LINE, true);
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(status, 3);
}

// Sets or clears CAP_SYS_TIME in this thread's effective set.
bool SetEffectiveTimeCapability(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  if (on) {
    data[CAP_TO_INDEX(CAP_SYS_TIME)].effective |= CAP_TO_MASK(CAP_SYS_TIME);
  } else {
    data[CAP_TO_INDEX(CAP_SYS_TIME)].effective &= ~CAP_TO_MASK(CAP_SYS_TIME);
  }
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(SystemTest, CanSetClockFollowsTheEffectiveCapability) {
  // In a child of our own, so that this process keeps what it has.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (!SetEffectiveTimeCapability(false) || platform::detail::CanSetClock()) _exit(1);
    // Raising it again works only where it is permitted (we run as root here).
    if (SetEffectiveTimeCapability(true) && !platform::detail::CanSetClock()) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
