#pragma once

// The parts of the Linux command runner, exposed so that tests can drive them
// with their own interpreter and directory.

#include <string>
#include <vector>

namespace platform::detail {

// A program to start: its absolute path and its whole argument vector
// (argv[0] included). Nothing in it is ever handed to a shell.
struct Launch {
  std::string path;
  std::vector<std::string> argv;
};

// The absolute path of pkexec, through which tempovar-cmd asks for rights.
inline constexpr const char* PKEXEC_PATH = "/usr/bin/pkexec";

// The file name of our interpreter, looked for beside the program.
inline constexpr const char* INTERPRETER_NAME = "tempovar-cmd";

// Starts the interpreter named by COMSPEC: argv = {comspec, "/c", line}.
Launch ComspecLaunch(const std::string& comspec, const std::string& commandLine);

// Starts tempovar-cmd from `directory` with "/c" and the line: directly when
// `canSetClock`, otherwise through pkexec so that it runs with rights.
Launch InterpreterLaunch(const std::string& directory, const std::string& commandLine, bool canSetClock);

// Starts `launch`, waits for it and gives its exit status (0-255); a child
// killed by a signal gives 128 + the signal number. -1 when it could not be
// started (missing file, not executable, ...).
int Run(const Launch& launch);

// The whole decision: COMSPEC (null or empty = unset) when it can be started,
// otherwise tempovar-cmd from `directory`. -1 when nothing could be started.
int SystemIn(const char* comspec, const std::string& directory, const std::string& commandLine,
             bool canSetClock);

// True when this process holds CAP_SYS_TIME in its effective set.
bool CanSetClock();

// The directory that holds this program's executable (from /proc/self/exe),
// or an empty text when it cannot be read.
std::string ProgramDirectory();

}  // namespace platform::detail
