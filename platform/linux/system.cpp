#include "system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_lines.h"
#include "system_linux.h"
#include "time_text.h"

extern char** environ;

namespace platform::detail {

bool ComspecStartable(const char* comspec) {
  struct stat info {};
  return comspec != nullptr && comspec[0] != '\0' && stat(comspec, &info) == 0 && S_ISREG(info.st_mode) &&
         access(comspec, X_OK) == 0;
}

Launch ComspecLaunch(const std::string& comspec, const std::string& commandLine) {
  return {comspec, {comspec, "/c", commandLine}};
}

Launch InterpreterLaunch(const std::string& directory, const std::string& commandLine, bool privileged) {
  if (privileged) {
    std::string interpreter = directory + "/" + INTERPRETER_NAME;
    return {interpreter, {interpreter, "/c", commandLine}};
  }
  // pkexec runs only the program its polkit action names, which is the
  // installed one: never a copy found at run time.
  return {PKEXEC_PATH, {PKEXEC_PATH, INSTALLED_INTERPRETER, "/c", commandLine}};
}

bool GoesThroughPkexec(const char* comspec, bool privileged) { return !ComspecStartable(comspec) && !privileged; }

std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold anything; the fields after it
  // are plain. The start time is the 22nd field, the 20th after the name.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  for (int i = 0; i < 19; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long startTime = 0;
  if (!(fields >> startTime)) return std::nullopt;
  return startTime;
}

Launch SystemZoneDateLaunch(long long seconds, const std::string& pattern) {
  return {"/usr/bin/date", {"date", "--date=@" + std::to_string(seconds), "+" + pattern}};
}

namespace {

// Owns the attributes of one posix_spawn call.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child starts with no signal blocked and SIGPIPE at its default
  // action, whatever the caller ignores or blocks.
  bool ResetSignals() {
    if (!ok_) return false;
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    return posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
           posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Owns the file actions of one posix_spawn call.
class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // The child's standard output goes to `fd`.
  bool StdoutTo(int fd) { return ok_ && posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO) == 0; }
  // The child has `fd` as its descriptor `target`, not closed on exec.
  bool Inherit(int fd, int target) { return ok_ && posix_spawn_file_actions_adddup2(&actions_, fd, target) == 0; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Starts `launch` without waiting; false when it could not be started.
bool Spawn(const Launch& launch, pid_t& pid, const SpawnFileActions* actions = nullptr,
           char* const* environment = environ) {
  if (launch.path.empty() || launch.argv.empty()) return false;
  std::vector<char*> argv;
  argv.reserve(launch.argv.size() + 1);
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ResetSignals()) return false;
  // posix_spawn, not posix_spawnp: no search through PATH, and no shell.
  // glibc reports a failed exec (ENOENT, EACCES, ENOEXEC) as the result.
  return posix_spawn(&pid, launch.path.c_str(), actions != nullptr ? actions->get() : nullptr, attributes.get(),
                     argv.data(), environment) == 0;
}

// Waits for the child `pid` and gives its exit status, 128 + the signal
// number when a signal killed it, or -1 when it cannot be waited for.
int WaitFor(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, 0);
    if (done == pid) break;
    if (done == -1 && errno == EINTR) continue;
    return -1;  // the child is out of our reach (e.g. SIGCHLD ignored)
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int Run(const Launch& launch) {
  pid_t pid = 0;
  if (!Spawn(launch, pid)) return -1;
  return WaitFor(pid);
}

bool SpawnOn(const Launch& launch, int fd, pid_t& pid) {
  SpawnFileActions actions;
  return actions.Inherit(fd, STDIN_FILENO) && actions.Inherit(fd, STDOUT_FILENO) && Spawn(launch, pid, &actions);
}

int RunCapturing(const Launch& launch, const std::vector<std::string>& environment, std::string& output) {
  output.clear();
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  SpawnFileActions actions;
  pid_t pid = 0;
  const bool started = actions.StdoutTo(pipeFds[1]) && Spawn(launch, pid, &actions, envp.data());
  close(pipeFds[1]);
  if (started) {
    char buffer[256];
    for (;;) {
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  close(pipeFds[0]);
  return started ? WaitFor(pid) : -1;
}

int RunThroughPkexec(const Launch& launch, std::int64_t& startedAt) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    const int status = Run(launch);
    startedAt = MonotonicMs();
    return status;
  }
  SpawnFileActions actions;
  pid_t pid = 0;
  const bool started = actions.Inherit(pipeFds[1], 3) && Spawn(launch, pid, &actions);
  close(pipeFds[1]);
  // Nothing is ever written: the end comes when pkexec's program starts.
  for (char byte = 0; started;) {
    const ssize_t n = read(pipeFds[0], &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  startedAt = MonotonicMs();
  close(pipeFds[0]);
  return started ? WaitFor(pid) : -1;
}

int SystemIn(const char* comspec, const std::string& directory, const std::string& commandLine, bool privileged,
             std::int64_t* startedAt) {
  std::int64_t ignored = 0;
  std::int64_t& started = startedAt != nullptr ? *startedAt : ignored;
  pid_t pid = 0;
  // Once COMSPEC has started, its outcome is the result: no second program
  // runs the same line. posix_spawn returns once the program has started.
  if (ComspecStartable(comspec) && Spawn(ComspecLaunch(comspec, commandLine), pid)) {
    started = MonotonicMs();
    return WaitFor(pid);
  }
  if (privileged && directory.empty()) return -1;
  const Launch launch = InterpreterLaunch(directory, commandLine, privileged);
  if (!privileged) return RunThroughPkexec(launch, started);
  if (!Spawn(launch, pid)) return -1;
  started = MonotonicMs();
  return WaitFor(pid);
}

bool Privileged() { return geteuid() == 0; }

std::string ProgramDirectory() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.is_absolute()) return {};
  return program.parent_path().string();
}

}  // namespace platform::detail

platform::CommandRoute platform::DecideRoute() {
  const char* comspec = std::getenv("COMSPEC");
  return {detail::ComspecStartable(comspec) ? comspec : "", detail::Privileged(), detail::ProgramDirectory()};
}

int platform::system(const std::string& commandLine) { return system(DecideRoute(), commandLine); }

int platform::system(const CommandRoute& route, const std::string& commandLine, std::int64_t* startedAt) {
  return detail::SystemIn(route.comspec.c_str(), route.directory, commandLine, route.privileged, startedAt);
}

std::string platform::InterpreterTimeText(EpochMs instant, const std::string& pattern) {
  return InterpreterTimeText(DecideRoute(), instant, pattern);
}

std::string platform::InterpreterTimeText(const CommandRoute& route, EpochMs instant, const std::string& pattern) {
  // COMSPEC and a tempovar-cmd started directly inherit this process's TZ;
  // pkexec clears the environment, so tempovar-cmd then reads the lines in
  // the zone of /etc/localtime, whatever TZ says here.
  if (std::getenv("TZ") == nullptr || !detail::GoesThroughPkexec(route.comspec.c_str(), route.privileged)) {
    return FormatEpochMs(instant, pattern);
  }
  std::string text;
  if (detail::RunCapturing(detail::SystemZoneDateLaunch(instant / 1000, pattern), {"LC_ALL=C"}, text) != 0) return {};
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

DateFormat platform::InterpreterDateFormat() {
  return {};  // tempovar-cmd reads MM/DD/YY
}

int platform::InterpreterLastTwoDigitYear() {
  return command_lines::LAST_YEAR;  // tempovar-cmd reads two-digit years as POSIX's %y does
}
