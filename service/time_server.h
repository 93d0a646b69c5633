#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "clock_state.h"
#include "epoch_ms.h"

// What tempovar-service serves and how much it lets its clients take.
struct TimeServerOptions {
  std::string certFile;  // PEM certificate (chain)
  std::string keyFile;   // PEM private key
  std::string listen;    // address to listen on; empty: every address, IPv6 and IPv4 (IPv4 alone without IPv6)
  int port = 443;        // 0: a free port (see TimeServer::Port)
  EpochMs offsetMs = 0;  // added to the system clock's time in every answer (positive: the service runs ahead)

  // I/O threads, each with its own event loop; connections are handed to
  // them in turn.
  std::size_t threads = 2;
  // Open connections, in all and from one client address. A connection
  // beyond either closes the one (of all, or of that address) that has waited
  // longest for its client, or itself when every other is being answered.
  std::size_t maxConnections = 1024;
  std::size_t maxPerClient = 256;

  // Deadlines. From the accept, the TLS handshake and the first request's
  // head (and its body) must be in within headTimeout; from the end of an
  // answer, the next request within idleTimeout; an answer must be written
  // within writeTimeout.
  std::chrono::milliseconds headTimeout{5000};
  std::chrono::milliseconds idleTimeout{5000};
  std::chrono::milliseconds writeTimeout{5000};
  // Requests on one connection; the last answer closes it. A connection
  // holds no more memory for having served many, so the bound only makes a
  // busy client's connections come back now and then (and be spread over
  // the threads again): at full speed, about once a minute.
  std::size_t keepAliveMaxRequests = 100000;

  // The clock is served only while it is trusted (see JudgeClock): its
  // state is read when the server is made and then about every
  // clockReadInterval, from readClockState (empty: the kernel's), never
  // while a request is answered. serveUntrustedClock serves it whatever its
  // state, for hosts whose clock is the reference by design.
  ClockStateSource readClockState;
  std::chrono::milliseconds maxClockError{2000};
  bool serveUntrustedClock = false;
  std::chrono::milliseconds clockReadInterval{1000};

  // The request log is kept per thread and handed to the sink about this
  // often (and when the server ends); zero: each line at once.
  std::chrono::milliseconds logInterval{1000};
};

// Whole lines of the request log, each ending in a newline. Called from the
// I/O threads, several at once.
using LogSink = std::function<void(std::string_view lines)>;

// The HTTPS server of the time service: GET of TIME_SERVICE_PATH answers 200
// with the system clock's time plus offsetMs, in milliseconds since 1970, as a
// decimal text, while the clock is served; 503 with Retry-After and the
// reason when it is not. GET and HEAD of HEALTH_PATH answer 200 or 503 the
// same way, with the reason as a line of text. Every other request answers
// 404 (see request.h). Each answer that was written whole is logged as
// "<client address>:<port> <method> <path> <status> <time served or ->", and
// each change of the clock's verdict as
// "tempovar-service: clock trusted|not trusted: <reason>".
class TimeServer {
 public:
  // Loads the certificate and key and binds the address. Throws
  // std::runtime_error naming what failed.
  TimeServer(const TimeServerOptions& options, LogSink log);
  ~TimeServer();
  TimeServer(const TimeServer&) = delete;
  TimeServer& operator=(const TimeServer&) = delete;

  // The port listened on (the one chosen when options.port was 0).
  int Port() const;

  // Serves on options.threads threads until Stop(); at once when Stop() came
  // first. Throws std::system_error when a thread cannot be started.
  void Serve();

  // Any thread, any time, more than once: stops accepting, closes the
  // connections that wait for their clients at once and each other one once
  // its answer is written. Serve() returns when they are all closed, or
  // about 1.5 s after the first Stop() whatever they are doing.
  void Stop();

  class Core;

 private:
  std::unique_ptr<Core> core_;
};

// The log line of one answered request (see TimeServer), without its newline;
// bytes of the method and path outside visible ASCII are written as \xNN, an
// empty field as "-" (a request that could not be read has no path).
std::string RequestLogLine(std::string_view address, int port, std::string_view method, std::string_view path,
                           int status, std::string_view served);
