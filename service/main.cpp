// tempovar-service: the reference time service, over HTTPS.
//
//   tempovar-service --cert FILE --key FILE [--listen ADDRESS] [--port N]
//                    [--offset-ms N] [--ready FILE] [--threads N] [--max-waiting N]
//
//   --cert, --key    PEM certificate (chain) and private key to present
//   --listen ADDRESS the address to listen on (default: every address, IPv6
//                    and IPv4)
//   --port N         the port (default 443; 0: a free one, see --ready)
//   --offset-ms N    milliseconds added to the system clock's time in every
//                    answer, any sign (default 0), for demonstrations
//   --ready FILE     once listening, write the port and a newline to FILE
//                    (created whole, by renaming)
//   --threads N      connections served at once (default 16)
//   --max-waiting N  accepted connections that may wait for a thread; any
//                    beyond are closed at once (default 256)
//
// GET /api/public/trading-view/time answers the time in milliseconds since
// 1970 as decimal text; anything else answers 404. One line per answered
// request on standard error. Runs until SIGTERM or SIGINT (exit 0); exit 1
// when it cannot start, 2 for a usage error.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "process_setup.h"
#include "time_server.h"
#include "time_service.h"

namespace {

// The furthest --offset-ms may move the time: about 300 years.
constexpr long long MAX_OFFSET_MS = 10'000'000'000'000LL;

int Usage(const std::string& problem) {
  std::cerr << "tempovar-service: " << problem
            << "\nusage: tempovar-service --cert FILE --key FILE [--listen ADDRESS] [--port N]"
               " [--offset-ms N] [--ready FILE] [--threads N] [--max-waiting N]\n";
  return 2;
}

// A whole decimal number within [low, high], or false.
bool ParseNumber(const std::string& text, long long low, long long high, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno != ERANGE && value >= low && value <= high;
}

// One line to standard error in one write, so that lines from several
// threads never mix.
void LogLine(std::string_view line) {
  std::string out(line);
  out += '\n';
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TimeServerOptions options;
  std::string ready;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
    } else if (arg == "--threads" || arg == "--max-waiting") {
      if (!ParseNumber(value, 1, 10000, n))
        return Usage(std::string("bad number for ").append(arg).append(": ").append(value));
      (arg == "--threads" ? options.threads : options.maxWaiting) = static_cast<std::size_t>(n);
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (options.certFile.empty() || options.keyFile.empty()) return Usage("--cert and --key are required");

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
    TimeServer server(options, LogLine);
    if (!ready.empty()) {
      const std::string temp = ready + ".tmp";
      std::ofstream(temp) << server.Port() << "\n";
      if (std::rename(temp.c_str(), ready.c_str()) != 0) {
        std::cerr << "tempovar-service: cannot write " << ready << "\n";
        return 1;
      }
    }
    std::cerr << "tempovar-service: listening on port " << server.Port() << ", offset " << options.offsetMs << " ms"
              << std::endl;

    bool served = true;
    std::thread serving([&] {
      served = server.Serve();
      kill(getpid(), SIGUSR1);
    });
    int signal = 0;
    sigwait(&stops, &signal);
    server.Stop();
    serving.join();
    if (signal == SIGUSR1 && !served) {
      std::cerr << "tempovar-service: listening failed\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "tempovar-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
