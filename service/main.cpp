// tempovar-service: the reference time service, over HTTPS.
//
//   tempovar-service --cert FILE --key FILE [--listen ADDRESS] [--port N]
//                    [--offset-ms N] [--ready FILE] [--threads N]
//                    [--max-connections N] [--max-per-client N]
//                    [--max-clock-error-ms N] [--serve-untrusted-clock]
//                    [--clock-state-file FILE]
//
//   --cert, --key    PEM certificate (chain) and private key to present
//   --listen ADDRESS the address to listen on (default: every address, IPv6
//                    and IPv4)
//   --port N         the port (default 443; 0: a free one, see --ready)
//   --offset-ms N    milliseconds added to the system clock's time in every
//                    answer, any sign (default 0), for demonstrations
//   --ready FILE     once listening, write the port and a newline to FILE
//                    (created whole, by renaming)
//   --threads N      I/O threads (default: the number of cores, as many as
//                    the process's task and open-file limits leave room for)
//   --max-connections N   open connections in all (default 1024)
//   --max-per-client N    open connections from one address (default 256)
//   --max-clock-error-ms N  the largest maximum error, as the kernel bounds
//                    it, of a clock that is served (default 2000)
//   --serve-untrusted-clock  serve the clock even when the kernel reports it
//                    unsynchronised or its error over the bound
//   --clock-state-file FILE  read the clock's state from FILE rather than
//                    the kernel ("synchronised MS" or "unsynchronised"), for
//                    tests
//
// GET /api/public/trading-view/time answers the time in milliseconds since
// 1970 as decimal text while the clock is trusted, 503 when not; GET or HEAD
// of /health answers 200 or 503 the same way with the reason; anything else
// answers 404. One line per answered request on standard error, and one at
// each change of the clock's state. Runs until SIGTERM or SIGINT (exit 0, within
// 2 s); exit 1 when it cannot start, 2 for a usage error or options that the
// process's limits do not allow.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "clock_state.h"
#include "process_limits.h"
#include "process_setup.h"
#include "time_server.h"
#include "time_service.h"

namespace {

// The furthest --offset-ms may move the time: about 300 years.
constexpr long long MAX_OFFSET_MS = 10'000'000'000'000LL;

int Usage(const std::string& problem) {
  std::cerr << "tempovar-service: " << problem
            << "\nusage: tempovar-service --cert FILE --key FILE [--listen ADDRESS] [--port N]"
               " [--offset-ms N] [--ready FILE] [--threads N] [--max-connections N] [--max-per-client N]"
               " [--max-clock-error-ms N] [--serve-untrusted-clock] [--clock-state-file FILE]\n";
  return 2;
}

// A whole decimal number within [low, high], or false.
bool ParseNumber(const std::string& text, long long low, long long high, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno != ERANGE && value >= low && value <= high;
}

// Whole log lines to standard error, one thread's at a time, so that lines
// from several threads never mix.
void WriteLog(std::string_view lines) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  for (std::size_t done = 0; done < lines.size();) {
    const ssize_t n = write(STDERR_FILENO, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TimeServerOptions options;
  bool threadsGiven = false;
  std::string ready;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve-untrusted-clock") {
      options.serveUntrustedClock = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value for " + arg);
    const std::string value = argv[++i];
    long long n = 0;
    if (arg == "--cert") {
      options.certFile = value;
    } else if (arg == "--key") {
      options.keyFile = value;
    } else if (arg == "--listen") {
      options.listen = value;
    } else if (arg == "--ready") {
      ready = value;
    } else if (arg == "--port") {
      if (!ParseNumber(value, 0, 65535, n)) return Usage("bad port: " + value);
      options.port = static_cast<int>(n);
    } else if (arg == "--offset-ms") {
      if (!ParseNumber(value, -MAX_OFFSET_MS, MAX_OFFSET_MS, n)) return Usage("bad offset: " + value);
      options.offsetMs = n;
    } else if (arg == "--max-clock-error-ms") {
      // Past 16 s the kernel itself reports the clock unsynchronised.
      if (!ParseNumber(value, 1, 16000, n)) return Usage("bad number for --max-clock-error-ms: " + value);
      options.maxClockError = std::chrono::milliseconds(n);
    } else if (arg == "--clock-state-file") {
      options.readClockState = [value] { return ReadClockStateFile(value); };
    } else if (arg == "--threads" || arg == "--max-connections" || arg == "--max-per-client") {
      if (!ParseNumber(value, 1, arg == "--threads" ? 1024 : 1'000'000, n))
        return Usage(std::string("bad number for ").append(arg).append(": ").append(value));
      threadsGiven = threadsGiven || arg == "--threads";
      (arg == "--threads"           ? options.threads
       : arg == "--max-connections" ? options.maxConnections
                                    : options.maxPerClient) = static_cast<std::size_t>(n);
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (options.certFile.empty() || options.keyFile.empty()) return Usage("--cert and --key are required");
  const ProcessLimits limits = ReadProcessLimits();
  if (!threadsGiven) options.threads = DefaultThreads(std::thread::hardware_concurrency(), options, limits);
  if (const std::string problem = LimitProblem(options, limits); !problem.empty()) {
    std::cerr << "tempovar-service: " << problem << "\n";
    return 2;
  }

  // A client that goes away mid-answer must not end the service. The stop
  // signals are taken by sigwait below; every thread inherits the mask.
  platform::IgnoreSigpipe();
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGUSR1);  // sent by the serving thread when it ends on its own
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  try {
    TimeServer server(options, WriteLog);
    if (!ready.empty()) {
      const std::string temp = ready + ".tmp";
      std::ofstream(temp) << server.Port() << "\n";
      if (std::rename(temp.c_str(), ready.c_str()) != 0) {
        std::cerr << "tempovar-service: cannot write " << ready << "\n";
        return 1;
      }
    }
    std::cerr << "tempovar-service: listening on port " << server.Port() << ", offset " << options.offsetMs << " ms, "
              << options.threads << " threads" << std::endl;

    std::exception_ptr failure;
    std::thread serving([&] {
      try {
        server.Serve();
      } catch (...) {
        failure = std::current_exception();
      }
      kill(getpid(), SIGUSR1);
    });
    int signal = 0;
    sigwait(&stops, &signal);
    server.Stop();
    serving.join();
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::cerr << "tempovar-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
