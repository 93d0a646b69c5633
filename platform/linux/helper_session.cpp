#include "helper_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <regex>

#include "time_text.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The longest answer read, its end of line included.
constexpr std::size_t MAX_ANSWER = 1024;

// Milliseconds left until `deadline`, for poll: 0 once it has passed.
int LeftMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until `fd` is readable or `deadline` passes; false then.
bool WaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int n = poll(&ready, 1, LeftMs(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::string Seconds(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " s";
}

StepOutcome Failure(int status, std::string message) { return {status, MonotonicMs(), std::move(message)}; }

}  // namespace

detail::Launch SessionLaunch() {
  // pkexec runs only the program its polkit action names, the installed one.
  return {detail::PKEXEC_PATH, {detail::PKEXEC_PATH, detail::INSTALLED_INTERPRETER, "--session"}};
}

StepOutcome HelperSession::StartInstalled(std::chrono::milliseconds limit, std::stop_token stop) {
  // pkexec would refuse it too (127), as if the authorisation had failed.
  if (access(detail::INSTALLED_INTERPRETER, X_OK) != 0) {
    return Failure(-1, std::string("the helper is not installed at ") + detail::INSTALLED_INTERPRETER);
  }
  return Start(SessionLaunch(), true, limit, std::move(stop));
}

StepOutcome HelperSession::Start(const detail::Launch& launch, bool throughPkexec, std::chrono::milliseconds limit,
                                 std::stop_token stop) {
  End();
  throughPkexec_ = throughPkexec;
  // Not dumpable from before the socket exists until it is closed: /proc/PID/fd
  // and ptrace are then closed to the user's other processes.
  dumpable_ = prctl(PR_GET_DUMPABLE);
  prctl(PR_SET_DUMPABLE, 0);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    prctl(PR_SET_DUMPABLE, dumpable_);
    return Failure(-1, "cannot make the helper's socket");
  }
  pid_t pid = 0;
  const bool started = detail::SpawnOn(launch, fds[1], pid);
  close(fds[1]);
  socket_ = fds[0];
  if (!started) {
    close(socket_);
    socket_ = -1;
    prctl(PR_SET_DUMPABLE, dumpable_);
    return Failure(-1, "cannot start " + launch.path);
  }
  pid_ = pid;
  ended_ = pidfd_open(pid, 0);

  enum class Got { Ready, Other, Nothing } got = Got::Nothing;
  {
    // A stop kills pkexec while it waits for the authorisation, which ends
    // the wait below. The child is reaped only after this callback is gone.
    const std::stop_callback cancel(stop, [pid] { kill(pid, SIGKILL); });
    std::string line;
    if (ReadLine(line, limit)) got = line == "ready" ? Got::Ready : Got::Other;
  }
  if (stop.stop_requested()) {
    End();
    return Failure(-1, "cancelled");
  }
  if (got == Got::Ready) {
    ready_ = true;
    return {0, MonotonicMs(), {}};
  }
  std::string reason;
  if (got == Got::Other) {
    reason = "the helper did not start its session";
  } else if (!Gone()) {
    reason = "not given within " + Seconds(limit);
  } else {
    reason = EndReason(HELPER_END_LIMIT);
  }
  Kill();
  End();
  return Failure(-1, reason);
}

StepOutcome HelperSession::Run(const std::string& line, std::chrono::milliseconds limit) {
  if (!IsOpen()) return Failure(-1, "no helper session is open");
  if (line.find_first_of(std::string("\n\0", 2)) != std::string::npos) {
    return Failure(-1, "a command line holds a line break");
  }
  const std::string sent = line + '\n';
  for (std::size_t done = 0; done < sent.size();) {
    const ssize_t n = send(socket_, sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      StepOutcome outcome = Failure(-1, "the helper took no line: " + EndReason(HELPER_END_LIMIT));
      End();
      return outcome;
    }
    done += static_cast<std::size_t>(n);
  }
  std::string answer;
  if (!ReadLine(answer, limit)) {
    const bool gone = Gone();
    if (!gone) Kill();
    StepOutcome outcome = Failure(-1, gone ? "no answer from the helper: " + EndReason(HELPER_END_LIMIT)
                                           : "no answer from the helper within " + Seconds(limit));
    End();
    return outcome;
  }
  static const std::regex ANSWER(R"(([0-9]{1,3}) (-?[0-9]{1,18})(?: (.*))?)");
  std::smatch parts;
  if (!std::regex_match(answer, parts, ANSWER)) {
    End();
    return Failure(-1, "the helper's answer is not one: " + answer);
  }
  StepOutcome outcome{std::stoi(parts[1]), std::stoll(parts[2]), parts[3]};
  if (outcome.status != 0) End();
  return outcome;
}

void HelperSession::End(std::chrono::milliseconds limit) {
  if (!IsOpen()) return;
  shutdown(socket_, SHUT_WR);  // the end of its input: it ends at once
  bool ended = ended_ >= 0 && WaitReadable(ended_, Clock::now() + limit);
  if (!ended) {
    Kill();  // one that cannot be killed is left to its own idle limit
    ended = ended_ >= 0 && WaitReadable(ended_, Clock::now() + limit);
  }
  while (waitpid(pid_, nullptr, ended ? 0 : WNOHANG) < 0 && errno == EINTR) {
  }
  if (ended_ >= 0) close(ended_);
  close(socket_);
  ended_ = socket_ = pid_ = -1;
  ready_ = false;
  buffer_.clear();
  prctl(PR_SET_DUMPABLE, dumpable_);
}

bool HelperSession::Gone() const {
  pollfd hangUp{socket_, POLLIN, 0};
  return poll(&hangUp, 1, 0) > 0 && (hangUp.revents & POLLHUP) != 0;
}

void HelperSession::Kill() const {
  // Refused (EPERM) once pkexec has become the helper, which runs as root:
  // that one ends on its input's end.
  kill(pid_, SIGKILL);
}

bool HelperSession::ReadLine(std::string& line, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    if (buffer_.size() >= MAX_ANSWER || !WaitReadable(socket_, deadline)) return false;
    char bytes[MAX_ANSWER];
    const ssize_t n = recv(socket_, bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(bytes, static_cast<std::size_t>(n));
  }
}

std::string HelperSession::EndReason(std::chrono::milliseconds limit) {
  if (ended_ < 0 || !WaitReadable(ended_, Clock::now() + limit)) return "it did not end";
  siginfo_t info{};
  // Looked at, not reaped: End() reaps it.
  if (waitid(P_PIDFD, static_cast<id_t>(ended_), &info, WEXITED | WNOWAIT) != 0) return "it cannot be waited for";
  const bool pkexec = throughPkexec_ && !ready_;
  const std::string program = pkexec ? "pkexec" : "the helper";
  if (info.si_code == CLD_EXITED) {
    if (pkexec && info.si_status == 126) return "dismissed (pkexec: 126)";
    if (pkexec && info.si_status == 127) {
      return "refused or not obtained (pkexec: 127)";
    }
    return program + " ended with status " + std::to_string(info.si_status);
  }
  return program + " was killed by signal " + std::to_string(info.si_status);
}

}  // namespace platform
