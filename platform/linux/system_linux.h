#pragma once

// The parts of the Linux command runner, exposed so that tests can drive them
// with their own interpreter, directory and rights.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

// A program to start: its absolute path and its whole argument vector
// (argv[0] included). Nothing in it is ever handed to a shell.
struct Launch {
  std::string path;
  std::vector<std::string> argv;
};

// The absolute path of polkit's pkexec.
inline constexpr const char* PKEXEC_PATH = "/usr/bin/pkexec";

// The file name of our interpreter, looked for beside the program by a
// process that runs as root.
inline constexpr const char* INTERPRETER_NAME = "tempovar-cmd";

// The installed tempovar-cmd, fixed when the build is configured: the one
// program the polkit action lets pkexec run, and the action's id.
inline constexpr const char* INSTALLED_INTERPRETER = TEMPOVAR_CMD_PATH;
inline constexpr const char* POLKIT_ACTION = TEMPOVAR_POLKIT_ACTION;

// True when `comspec` (null or empty = unset) names a regular file this
// process may execute.
bool ComspecStartable(const char* comspec);

// Starts the interpreter named by COMSPEC: argv = {comspec, "/c", line}.
Launch ComspecLaunch(const std::string& comspec, const std::string& commandLine);

// Starts tempovar-cmd with "/c" and the line: from `directory` (the program's
// own) when `privileged`, otherwise the installed one through pkexec.
Launch InterpreterLaunch(const std::string& directory, const std::string& commandLine, bool privileged);

// True when the command lines will go through pkexec: no startable COMSPEC
// and no root rights.
bool GoesThroughPkexec(const char* comspec, bool privileged);

// The start time of process `pid` in clock ticks since boot, from /proc.
std::optional<unsigned long long> ProcessStartTime(pid_t pid);

// `date` printing `pattern` for `seconds` since 1970 in the zone of
// /etc/localtime, in the "C" locale: exactly what pkexec's cleared
// environment gives tempovar-cmd.
Launch SystemZoneDateLaunch(long long seconds, const std::string& pattern);

// Starts `launch`, waits for it and gives its exit status (0-255); a child
// killed by a signal gives 128 + the signal number. -1 when it could not be
// started (missing file, not executable, ...).
int Run(const Launch& launch);

// As Run, with the child's environment exactly `environment` and its standard
// output collected in `output`.
int RunCapturing(const Launch& launch, const std::vector<std::string>& environment, std::string& output);

// Starts `launch` without waiting, with `fd` as its standard input and
// output (its standard error stays this process's). False when it could not
// be started.
bool SpawnOn(const Launch& launch, int fd, pid_t& pid);

// As Run, through pkexec: `startedAt` receives the moment (MonotonicMs) at
// which pkexec, authorised, started the program it runs, or ended without.
// pkexec marks every descriptor above the standard three close-on-exec, so a
// pipe handed to it as descriptor 3 reaches its end exactly then.
int RunThroughPkexec(const Launch& launch, std::int64_t& startedAt);

// The whole decision: COMSPEC (null or empty = unset) when it can be started,
// otherwise tempovar-cmd (see InterpreterLaunch). -1 when nothing could be
// started. `startedAt`, when given, as in platform::system.
int SystemIn(const char* comspec, const std::string& directory, const std::string& commandLine, bool privileged,
             std::int64_t* startedAt = nullptr);

// True when this process runs as root: it can set the clock and write /etc.
bool Privileged();

// The directory that holds this program's executable (from /proc/self/exe),
// or an empty text when it cannot be read.
std::string ProgramDirectory();

}  // namespace platform::detail
