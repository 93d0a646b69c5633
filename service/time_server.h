#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "epoch_ms.h"

namespace httplib {
class SSLServer;
}

// What tempovar-service serves and how much it lets its clients take.
struct TimeServerOptions {
  std::string certFile;  // PEM certificate (chain)
  std::string keyFile;   // PEM private key
  std::string listen;    // address to listen on; empty: every address, IPv6 and IPv4 (IPv4 alone without IPv6)
  int port = 443;        // 0: a free port (see TimeServer::Port)
  EpochMs offsetMs = 0;  // added to the system clock's time in every answer (positive: the service runs ahead)

  // Bounds. A connection holds one thread from its TLS handshake to its end;
  // accepted connections wait for a thread in a queue of at most maxWaiting,
  // and any beyond that are closed at once.
  std::size_t threads = 16;
  std::size_t maxWaiting = 256;
  std::time_t readTimeoutS = 5;            // each wait for a client's bytes, the handshake's included
  std::time_t writeTimeoutS = 5;           // each wait until the answer can be written
  std::time_t keepAliveTimeoutS = 5;       // an idle connection between two requests
  std::size_t keepAliveMaxRequests = 100;  // requests on one connection; the last answer closes it
};

// One line of the request log, without its newline.
using LogSink = std::function<void(std::string_view line)>;

// The HTTPS server of the time service: GET of TIME_SERVICE_PATH answers 200
// with the system clock's time plus offsetMs, in milliseconds since 1970, as a
// decimal text; every other request answers 404. Each answered request is
// logged as "<client address>:<port> <method> <path> <status> <time served or ->".
class TimeServer {
 public:
  // Loads the certificate and key and binds the address. Throws
  // std::runtime_error naming what failed.
  TimeServer(const TimeServerOptions& options, LogSink log);
  ~TimeServer();
  TimeServer(const TimeServer&) = delete;
  TimeServer& operator=(const TimeServer&) = delete;

  // The port listened on (the one chosen when options.port was 0).
  int Port() const { return port_; }

  // Serves until Stop(); false when listening failed.
  bool Serve();

  // Ends Serve() (at once if it has not begun); any thread. Serve() returns
  // once the connections in service have ended.
  void Stop();

 private:
  TimeServerOptions options_;
  LogSink log_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::atomic<bool> serving_ = false;
  std::atomic<bool> stopped_ = false;
};

// The log line of one answered request (see TimeServer); bytes of the method
// and path outside visible ASCII are written as \xNN, an empty field as "-"
// (a request that could not be read has no path).
std::string RequestLogLine(std::string_view address, int port, std::string_view method, std::string_view path,
                           int status, std::string_view served);
