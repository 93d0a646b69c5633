#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "command.h"

namespace {

using Clock = std::chrono::steady_clock;

// CLOCK_BOOTTIME in milliseconds: the clock of the window's MonotonicMs, the
// same for every process of the machine.
std::int64_t BootMs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// 0 date, 1 time, 2 zone: the order in which a session takes them.
int Kind(const Command& command) { return static_cast<int>(command.index()); }

const char* KindName(int kind) {
  static const char* const NAMES[] = {"date", "time", "zone"};
  return NAMES[kind];
}

// Writes one answer and gives its status.
int Answer(std::ostream& answers, int status, std::int64_t atMs, const std::string& message = {}) {
  answers << status << ' ' << atMs;
  if (!message.empty()) answers << ' ' << message;
  answers << '\n';
  answers.flush();
  return status;
}

int Refuse(std::ostream& answers, const std::string& reason) {
  return Answer(answers, SESSION_REFUSED, BootMs(), "tempovar-cmd: session: " + reason);
}

// Reads bytes from `input` into `buffer` until it holds a whole line (given
// without its end), the input ends (nullopt, `ended` true) or `idleLimit`
// passes (nullopt, `ended` false).
std::optional<std::string> NextLine(int input, std::string& buffer, std::chrono::milliseconds idleLimit, bool& ended) {
  ended = false;
  const Clock::time_point deadline = Clock::now() + idleLimit;
  for (;;) {
    const std::size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    if (buffer.size() >= SESSION_MAX_LINE) return buffer;  // refused by the caller: too long
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{input, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return std::nullopt;
    char bytes[SESSION_MAX_LINE];
    const ssize_t n = ready < 0 ? -1 : read(input, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      return std::nullopt;
    }
    buffer.append(bytes, static_cast<std::size_t>(n));
  }
}

}  // namespace

int RunSession(int input, std::ostream& answers, ClockBackend& backend, std::chrono::milliseconds idleLimit) {
  answers << SESSION_READY << '\n';
  answers.flush();
  std::string buffer;
  for (int expected = 0; expected < 3;) {
    bool ended = false;
    std::optional<std::string> line = NextLine(input, buffer, idleLimit, ended);
    if (!line) {
      if (!ended) {
        return Refuse(answers, "no line within " +
                                   std::to_string(std::chrono::ceil<std::chrono::seconds>(idleLimit).count()) + " s");
      }
      return buffer.empty() ? 0 : Refuse(answers, "the input ended inside a line");
    }
    if (line->size() >= SESSION_MAX_LINE) {
      return Refuse(answers, "a line longer than " + std::to_string(SESSION_MAX_LINE - 1) + " bytes");
    }
    tzset();  // the zone as it is now, for this line
    const ParsedLine parsed = ParseCommandLine(*line);
    if (parsed.command) {
      const int kind = Kind(*parsed.command);
      if (kind < expected) return Refuse(answers, std::string("a second ") + KindName(kind) + " line");
      if (kind > expected) {
        return Refuse(answers,
                      std::string("the ") + KindName(kind) + " line before the " + KindName(expected) + " line");
      }
    }
    // Checked and run exactly as `tempovar-cmd /c LINE`; a malformed line
    // fails there with that program's own message.
    std::ostringstream error;
    const std::int64_t ranAt = BootMs();
    const int status = RunCommand({"/c", *line}, backend, error);
    std::string message = error.str();
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (status != 0) return Answer(answers, SESSION_COMMAND_FAILED, ranAt, message);
    Answer(answers, 0, ranAt);
    ++expected;
  }
  return 0;
}
