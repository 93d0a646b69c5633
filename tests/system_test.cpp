// The Linux command runner: which program gets the command line, with which
// arguments, and how its end becomes the result.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <thread>

#include "support/temp_dir.h"
#include "system.h"
#include "system_linux.h"
#include "time_text.h"

// environ is this process's environment, handed unchanged to posix_spawn in the start-time test
// below.
extern char** environ;

namespace fs = std::filesystem;
using platform::detail::InterpreterLaunch;
using platform::detail::Launch;
using platform::detail::SystemIn;

namespace {

// A stand-in interpreter: logs its arguments (NUL-terminated, after their
// count) to <path>.log, then does `ending` (e.g. "exit 3").
fs::path WriteRecorder(const fs::path& path, const std::string& ending) {
  // The log holds "$#" first, then $0 and every argument, each ended by a NUL, so an argument with
  // spaces, quotes or newlines comes back whole. The SigIgn line of the script's own /proc status
  // goes to <path>.signals for the SIGPIPE test.
  WriteText(path,
            "#!/bin/bash\n"
            "{ printf '%s\\0' \"$#\" \"$0\" \"$@\"; } > \"$0.log\"\n"
            "grep '^SigIgn:' /proc/$$/status > \"$0.signals\"\n" +
                ending + "\n");
  // The script must be executable, or the runner treats it like the non-executable COMSPEC case
  // below.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

// The arguments that the recorder at `path` received, argv[0] first; empty
// when it never ran.
std::vector<std::string> RecordedArgs(const fs::path& path) {
  std::string log = ReadText(path.string() + ".log");
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Splits on every NUL; any text after the last NUL, such as a cut-off write, is dropped.
  for (std::size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(log.substr(start, end - start));
  }
  // The first field must equal the argument count. For "cmd /c LINE" the log is 2, cmd, /c, LINE:
  // four fields, and 4 - 2 gives "2". A log that disagrees, or no log at all, gives an empty
  // result.
  if (fields.empty() || std::to_string(fields.size() - 2) != fields[0]) return {};
  return {fields.begin() + 1, fields.end()};
}

// Any well-formed time line will do; the recorder only logs it and never runs it, so the real
// clock is untouched.
const std::string LINE = "time 17:29:46";

TEST(SystemTest, ComspecGetsSlashCAndTheLineAndItsStatusIsTheResult) {
  // The interpreter's exit status comes back unchanged, up to 255. The argv check shows that
  // argv[0] is the interpreter path and that the line arrives as the single argument after /c.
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
  // A child killed by a signal gives 128 plus the signal number, here 128 + 9 = 137, not a plain
  // exit status. The log check shows that the script did start before it killed itself.
  EXPECT_EQ(SystemIn(recorder.c_str(), dir.path(), LINE, true), 128 + SIGKILL);
  EXPECT_FALSE(RecordedArgs(recorder).empty());
}

TEST(SystemTest, ShellCharactersReachTheInterpreterUnchangedAndRunNothing) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "exit 0");
  const fs::path marker = dir / "x";
  // The line mixes separators, substitutions, pipes, redirections and unbalanced quotes. It must
  // arrive as one argument and no shell may run it, which the absent marker file proves.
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
  // Each case is a COMSPEC that cannot be started. Every one must end at the tempovar-cmd inside
  // the directory passed as the program directory, and its exit status 7 tells that script apart
  // from the others.
  for (const Case& c : {Case{"missing file", "missing"}, Case{"not executable", "plain"}, Case{"a directory", "sub"},
                        Case{"empty", ""}, Case{"unset", "-"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteText(dir / "plain", "#!/bin/sh\nexit 0\n");
    // Read and write only, with no execute bit: the file exists but cannot be run.
    fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "sub");
    fs::path fake = WriteRecorder(dir / "tempovar-cmd", "exit 7");
    // Real cases become paths inside the temporary directory. The empty and "-" markers stay as
    // they are, and "-" then becomes a null COMSPEC.
    std::string comspec = c.comspec.empty() || c.comspec == "-" ? c.comspec : (dir / c.comspec).string();
    EXPECT_EQ(SystemIn(c.comspec == "-" ? nullptr : comspec.c_str(), dir.path(), LINE, true), 7);
    EXPECT_EQ(RecordedArgs(fake), (std::vector<std::string>{fake, "/c", LINE}));
  }
}

TEST(SystemTest, NothingToStartGivesMinusOne) {
  TempDir dir;
  // The result is -1 when COMSPEC cannot start and the program directory has no tempovar-cmd, when
  // COMSPEC is unset, and when the directory is empty.
  EXPECT_EQ(SystemIn((dir / "missing").c_str(), dir.path(), LINE, true), -1);
  EXPECT_EQ(SystemIn(nullptr, dir.path(), LINE, true), -1);
  EXPECT_EQ(SystemIn(nullptr, "", LINE, true), -1);
}

// Root starts the interpreter beside the program; anybody else goes through
// pkexec, and then always to the installed interpreter that the polkit action
// names, never to a path found at run time.
TEST(SystemTest, InterpreterRunsDirectlyAsRootAndOtherwiseTheInstalledOneThroughPkexec) {
  const std::string line = "tzutil /s \"Iran Standard Time\"";
  // With the last argument true, the interpreter is the tempovar-cmd beside the program, started
  // directly.
  Launch direct = InterpreterLaunch("/opt/t/bin", line, true);
  EXPECT_EQ(direct.path, "/opt/t/bin/tempovar-cmd");
  EXPECT_EQ(direct.argv, (std::vector<std::string>{"/opt/t/bin/tempovar-cmd", "/c", line}));

  // With it false, the program directory is ignored: pkexec gets the built-in TEMPOVAR_CMD_PATH,
  // which must be absolute and named tempovar-cmd.
  Launch elevated = InterpreterLaunch("/home/u/copy", line, false);
  EXPECT_EQ(elevated.path, "/usr/bin/pkexec");
  EXPECT_EQ(elevated.argv, (std::vector<std::string>{"/usr/bin/pkexec", TEMPOVAR_CMD_PATH, "/c", line}));
  EXPECT_EQ(fs::path(TEMPOVAR_CMD_PATH).filename(), "tempovar-cmd");
  EXPECT_TRUE(fs::path(TEMPOVAR_CMD_PATH).is_absolute());
}

TEST(SystemTest, OnlyLinesForTheInstalledInterpreterWithoutRootGoThroughPkexec) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "exit 0");
  WriteText(dir / "plain", "#!/bin/sh\nexit 0\n");
  fs::create_directory(dir / "sub");
  const std::string plain = dir / "plain";  // the cases hold their C strings
  const std::string sub = dir / "sub";
  // Only non-root cases whose COMSPEC is unset, empty, not executable or a directory go through
  // pkexec. A startable COMSPEC runs directly whether or not the caller is root.
  const struct {
    const char* comspec;
    bool privileged;
    bool pkexec;
  } cases[] = {
      {recorder.c_str(), false, false},
      {recorder.c_str(), true, false},
      {nullptr, true, false},
      {nullptr, false, true},
      {"", false, true},
      {plain.c_str(), false, true},
      {sub.c_str(), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.comspec ? c.comspec : "(unset)") << " root " << c.privileged);
    EXPECT_EQ(platform::detail::GoesThroughPkexec(c.comspec, c.privileged), c.pkexec);
  }
}

// The start time is read past the command name, whatever that holds.
TEST(SystemTest, ProcessStartTimeSurvivesAnyCommandName) {
  TempDir dir;
  // A name holding ")", spaces and "(" makes naive splitting of /proc/<pid>/stat miscount every
  // field after the command name.
  const fs::path odd = dir / "s) 1 2 (3";
  fs::create_symlink("/usr/bin/sleep", odd);
  const auto start = [](const fs::path& program) {
    const Launch launch{program, {program, "5"}};
    pid_t pid = 0;
    std::vector<char*> argv = {const_cast<char*>(launch.argv[0].c_str()), const_cast<char*>("5"), nullptr};
    EXPECT_EQ(posix_spawn(&pid, launch.path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  };
  const pid_t plain = start("/usr/bin/sleep");
  const pid_t named = start(odd);
  const auto plainStart = platform::detail::ProcessStartTime(plain);
  const auto namedStart = platform::detail::ProcessStartTime(named);
  // The plain name has no space: the 22nd field is simply the 22nd word.
  std::ifstream stat("/proc/" + std::to_string(plain) + "/stat");
  std::string word;
  // Field 22 of /proc/<pid>/stat is the start time in clock ticks. It is read before the kill
  // below, while the process still exists.
  for (int i = 0; i < 22; ++i) stat >> word;
  // Both children are killed and reaped before any ASSERT, so a failing assertion leaves no sleep
  // process running.
  for (const pid_t pid : {plain, named}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(plainStart.has_value());
  ASSERT_TRUE(namedStart.has_value());
  EXPECT_EQ(*plainStart, std::stoull(word));
  EXPECT_GE(*namedStart, *plainStart);
  EXPECT_LT(*namedStart - *plainStart, 100u);  // started right after it, in clock ticks
  // No process has pid -1, so there is no start time to read.
  EXPECT_FALSE(platform::detail::ProcessStartTime(-1).has_value());
}

// What pkexec's cleared environment gives tempovar-cmd: local time of
// /etc/localtime's zone in the "C" locale, whatever this process's TZ says.
TEST(SystemTest, SystemZoneTextsMatchTheInterpretersReading) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  // With TZ unset, FormatEpochMs uses /etc/localtime, the same zone that the launched child reads
  // under LC_ALL=C.
  unsetenv("TZ");
  tzset();
  for (const EpochMs instant : {EpochMs{1631986186812}, EpochMs{1640995199700}, EpochMs{-999}, EpochMs{0}}) {
    for (const std::string pattern : {"%x", "%X", "%Y", "%d.%m.%y"}) {
      SCOPED_TRACE(testing::Message() << instant << " " << pattern);
      std::string clean;
      // The launch takes whole seconds, instant / 1000. Its output must equal this process's
      // formatting of the same instant and pattern, plus a newline.
      EXPECT_EQ(platform::detail::RunCapturing(platform::detail::SystemZoneDateLaunch(instant / 1000, pattern),
                                               {"LC_ALL=C"}, clean),
                0);
      EXPECT_EQ(clean, FormatEpochMs(instant, pattern) + "\n");
    }
  }
  // TZ is set again only if it was set before; otherwise it stays unset as above.
  if (old != nullptr) setenv("TZ", saved.c_str(), 1);
  tzset();
}

TEST(SystemTest, PublicSystemUsesComspecFromTheEnvironment) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "exit 42");
  const char* old = std::getenv("COMSPEC");
  std::string saved = old != nullptr ? old : "";
  setenv("COMSPEC", recorder.c_str(), 1);
  const int status = platform::system(LINE);
  // COMSPEC is restored before the checks, so later tests see the environment as it was.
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
  // The directory joined with this test binary's name must be the running executable.
  EXPECT_TRUE(fs::equivalent(fs::path(directory) / "system_test", "/proc/self/exe"));
}

TEST(SystemTest, ChildStartsWithSigpipeAtItsDefaultAndNothingBlocked) {
  TempDir dir;
  fs::path recorder = WriteRecorder(dir / "cmd", "exit 0");
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // The parent ignores SIGPIPE while spawning. An ignored signal stays ignored across exec unless
  // the runner resets it in the child.
  sigaction(SIGPIPE, &ignore, &previous);
  const int status = SystemIn(recorder.c_str(), dir.path(), LINE, true);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_EQ(status, 0);
  const std::string ignored = ReadText(recorder.string() + ".signals");
  ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
  // Skips the 7 characters of "SigIgn:" and reads the hex mask. Bit SIGPIPE - 1, which is 0x1000
  // for SIGPIPE 13, is set when the signal is ignored.
  const unsigned long long mask = std::stoull(ignored.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

// Does nothing; installing it makes SIGUSR1 interrupt system calls instead of ending the process.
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
  // Sends SIGUSR1 to the waiting thread every 20 ms, about 25 times while the script sleeps for
  // 0.5 s, so the wait is interrupted over and over.
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const int status = SystemIn(recorder.c_str(), dir.path(), LINE, true);
  done = true;
  // Joined before the old handler is restored, so no SIGUSR1 arrives under the default action,
  // which would end the process.
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  // Exit status 3 shows the runner kept waiting after each EINTR instead of returning early.
  EXPECT_EQ(status, 3);
}

}  // namespace
