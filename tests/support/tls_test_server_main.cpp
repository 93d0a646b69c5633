// tls-test-server: a TLS server on 127.0.0.1 for tests that run a whole program.
//
//   tls-test-server --cert FILE --key FILE [--port N] [--respond FILE] [--offset-ms N]
//                   [--pad N] [--stall before-handshake|after-handshake]
//                   [--abrupt-close | --no-close-notify] [--record FILE]
//                   [--sni FILE] [--ready FILE] [--count N]
//
//   --cert, --key   PEM certificate (chain) and private key to present
//   --port N        port to listen on (default 0: a free port)
//   --respond FILE  answer every request with the raw bytes of FILE, exactly;
//                   by default a 200 answer whose body is the current time in
//                   milliseconds since 1970
//   --offset-ms N   the default answer's time is N ms ahead (negative: behind)
//   --pad N         after the answer, N more bytes (spaces), made as they are
//                   sent: a huge answer without the memory it would take
//   --stall before-handshake  accept TCP connections and never answer them
//   --stall after-handshake   complete the handshake, read the request head and
//                             never answer
//   --abrupt-close  after answering, reset the connection (no TLS close
//                   notification, no FIN)
//   --no-close-notify  after answering, end TCP with a FIN but without the TLS
//                   close notification, as a connection cut on the path ends
//   --record FILE   append the raw request bytes of each connection to FILE
//   --sni FILE      append the server name (SNI) of each connection to FILE,
//                   one line each (an empty line when the client sent none)
//   --ready FILE    once listening, write the port number and a newline to FILE
//                   (created whole, by renaming)
//   --count N       exit 0 after N connections have been closed
//
// Runs until --count is reached or SIGTERM/SIGINT arrives (exit 0). Connections
// are recorded when they close, which includes stalled ones closed at exit.
// Exit status 2 for a usage error, 1 when the server cannot start.
#include <signal.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "tls_server.h"

namespace {

int Usage(const std::string& problem) {
  std::cerr << "tls-test-server: " << problem
            << "\nusage: tls-test-server --cert FILE --key FILE [--port N] [--respond FILE] [--offset-ms N]"
               " [--pad N] [--stall before-handshake|after-handshake]"
               " [--abrupt-close | --no-close-notify] [--record FILE]"
               " [--sni FILE] [--ready FILE] [--count N]\n";
  return 2;
}

bool Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  testsupport::TlsServerOptions options;
  std::string record, sni, ready;
  unsigned long count = 0;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--abrupt-close" || arg == "--no-close-notify") {
      options.close = arg == "--abrupt-close" ? testsupport::Close::Reset : testsupport::Close::NoNotify;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value for " + arg);
    const std::string value = argv[++i];
    if (arg == "--cert") {
      options.certFile = value;
    } else if (arg == "--key") {
      options.keyFile = value;
    } else if (arg == "--port" || arg == "--count" || arg == "--pad") {
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || value[0] == '-' || *end != '\0' || errno == ERANGE || (arg == "--port" && n > 65535)) {
        return Usage("bad number for " + arg);
      }
      if (arg == "--port") {
        options.port = static_cast<std::uint16_t>(n);
      } else if (arg == "--pad") {
        options.padding = n;
      } else {
        count = static_cast<unsigned long>(n);
      }
    } else if (arg == "--offset-ms") {
      char* end = nullptr;
      errno = 0;
      options.offsetMs = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno == ERANGE) return Usage("bad number for " + arg);
    } else if (arg == "--respond") {
      std::ifstream in(value, std::ios::binary);
      if (!in) return Usage("cannot read " + value);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      options.response = bytes.str();
    } else if (arg == "--stall") {
      if (value == "before-handshake") {
        options.stall = testsupport::Stall::BeforeHandshake;
      } else if (value == "after-handshake") {
        options.stall = testsupport::Stall::AfterHandshake;
      } else {
        return Usage("bad value for --stall: " + value);
      }
    } else if (arg == "--record") {
      record = value;
    } else if (arg == "--sni") {
      sni = value;
    } else if (arg == "--ready") {
      ready = value;
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (options.certFile.empty() || options.keyFile.empty()) return Usage("--cert and --key are required");

  // A client that goes away mid-answer must not kill the server. The stop
  // signals are taken by sigwait below; every thread inherits the mask.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  std::mutex filesMutex;
  unsigned long finished = 0;
  auto onFinished = [&](const testsupport::Connection& c) {
    std::lock_guard lock(filesMutex);
    if (!record.empty() && !Append(record, c.request)) std::cerr << "tls-test-server: cannot write " << record << "\n";
    if (!sni.empty() && !Append(sni, c.sni + "\n")) std::cerr << "tls-test-server: cannot write " << sni << "\n";
    if (count != 0 && ++finished == count) kill(getpid(), SIGUSR1);
  };

  try {
    testsupport::TlsServer server(options, onFinished);
    if (!ready.empty()) {
      const std::string temp = ready + ".tmp";
      std::ofstream(temp) << server.Port() << "\n";
      if (std::rename(temp.c_str(), ready.c_str()) != 0) {
        std::cerr << "tls-test-server: cannot write " << ready << "\n";
        return 1;
      }
    }
    int signal = 0;
    sigwait(&stops, &signal);
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "tls-test-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
