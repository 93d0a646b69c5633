#include "system.h"

#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "system_linux.h"

extern char** environ;

namespace platform::detail {

Launch ComspecLaunch(const std::string& comspec, const std::string& commandLine) {
  return {comspec, {comspec, "/c", commandLine}};
}

Launch InterpreterLaunch(const std::string& directory, const std::string& commandLine, bool canSetClock) {
  std::string interpreter = directory + "/" + INTERPRETER_NAME;
  if (canSetClock) {
    return {interpreter, {interpreter, "/c", commandLine}};
  }
  // pkexec checks the path against the polkit action, which names exactly
  // this program, and asks for the administrator's password.
  return {PKEXEC_PATH, {PKEXEC_PATH, interpreter, "/c", commandLine}};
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
    return posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
           posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Starts `launch` without waiting; false when it could not be started.
bool Spawn(const Launch& launch, pid_t& pid) {
  if (launch.path.empty() || launch.argv.empty()) return false;
  std::vector<char*> argv;
  argv.reserve(launch.argv.size() + 1);
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ResetSignals()) return false;
  // posix_spawn, not posix_spawnp: no search through PATH, and no shell.
  // glibc reports a failed exec (ENOENT, EACCES, ENOEXEC) as the result.
  return posix_spawn(&pid, launch.path.c_str(), nullptr, attributes.get(), argv.data(), environ) == 0;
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

int SystemIn(const char* comspec, const std::string& directory, const std::string& commandLine,
             bool canSetClock) {
  pid_t pid = 0;
  // Once COMSPEC has started, its outcome is the result: no second program
  // runs the same line.
  if (comspec != nullptr && comspec[0] != '\0' && Spawn(ComspecLaunch(comspec, commandLine), pid)) {
    return WaitFor(pid);
  }
  if (directory.empty()) return -1;
  return Run(InterpreterLaunch(directory, commandLine, canSetClock));
}

bool CanSetClock() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

std::string ProgramDirectory() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.is_absolute()) return {};
  return program.parent_path().string();
}

}  // namespace platform::detail

int platform::system(const std::string& commandLine) {
  return detail::SystemIn(std::getenv("COMSPEC"), detail::ProgramDirectory(), commandLine, detail::CanSetClock());
}
