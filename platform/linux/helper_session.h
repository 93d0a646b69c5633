#pragma once

// The window's side of `tempovar-cmd --session` (see docs/tempovar-cmd.md):
// one privileged helper per press, started once through pkexec, whose start
// is the press's authorisation; the press's lines then go to it one at a time
// over a socket that is its standard input and output.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "press_driver.h"
#include "system_linux.h"

namespace platform {

// How long the helper may take to answer one line (the date and time lines
// set the hardware clock too), and to end once its input is closed.
inline constexpr std::chrono::seconds HELPER_ANSWER_LIMIT{15};
inline constexpr std::chrono::seconds HELPER_END_LIMIT{2};

// pkexec starting the installed tempovar-cmd in session mode.
detail::Launch SessionLaunch();

class HelperSession {
 public:
  HelperSession() = default;
  ~HelperSession() { End(); }
  HelperSession(const HelperSession&) = delete;
  HelperSession& operator=(const HelperSession&) = delete;

  // Starts `launch` with a socket as its standard input and output, and
  // waits until it writes its ready line: `limit` at most, and only until
  // `stop` is requested (the program is then killed). Status 0 once ready,
  // with the moment (MonotonicMs); otherwise non-zero with a one-line reason
  // (the helper not installed, refused or cancelled, killed, not in time),
  // and the session is closed again. `throughPkexec`: `launch` is pkexec,
  // whose exit statuses 126 and 127 mean a dismissed or refused
  // authorisation. While a session is open this process is not dumpable,
  // so no other process of the user can reach the socket through /proc.
  StepOutcome Start(const detail::Launch& launch, bool throughPkexec, std::chrono::milliseconds limit,
                    std::stop_token stop);

  // Start(SessionLaunch(), true, ...) once the installed helper is there:
  // the press's authorisation, with its one prompt.
  StepOutcome StartInstalled(std::chrono::milliseconds limit, std::stop_token stop);

  // Sends one command line and waits for its answer, `limit` at most: its
  // status (0 done, 1 failed, 2 refused by the session; -1 no answer), the
  // moment (MonotonicMs) the helper ran it, and its message on failure. A
  // failure other than 0 ends the session.
  StepOutcome Run(const std::string& line, std::chrono::milliseconds limit = HELPER_ANSWER_LIMIT);

  // Closes the helper's input and waits for it to end, `limit` at most, then
  // kills it. Makes this process dumpable again as it was. At once when no
  // session is open.
  void End(std::chrono::milliseconds limit = HELPER_END_LIMIT);

  bool IsOpen() const { return pid_ > 0; }

 private:
  // Reads one line from the helper within `limit`; false when none came.
  bool ReadLine(std::string& line, std::chrono::milliseconds limit);
  // True when the helper has closed its end of the socket.
  bool Gone() const;
  // Kills the helper while this process still may (pkexec before it starts it).
  void Kill() const;
  // Why the helper is gone: reaps it within `limit`.
  std::string EndReason(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int socket_ = -1;
  int ended_ = -1;  // pidfd of the helper: readable once it has ended
  bool throughPkexec_ = false;
  bool ready_ = false;
  int dumpable_ = -1;
  std::string buffer_;
};

}  // namespace platform
