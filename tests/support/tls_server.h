#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// How the server treats each connection it accepts.
enum class Stall {
  None,             // handshake, read the request head, answer, close
  BeforeHandshake,  // accept the TCP connection and never answer it
  AfterHandshake,   // complete the handshake, read the request head, never answer
};

// How the server ends a connection after answering.
enum class Close {
  Notify,    // TLS close notification, then TCP FIN
  NoNotify,  // TCP FIN without the close notification, as when cut on the path
  Reset,     // TCP reset without the close notification
};

struct TlsServerOptions {
  std::string certFile;    // PEM certificate (chain) the server presents
  std::string keyFile;     // its PEM private key
  std::uint16_t port = 0;  // 0: any free port on 127.0.0.1
  // Raw bytes written back after the request head, exactly as given (empty:
  // nothing). None: a 200 answer whose body is the current time in
  // milliseconds since 1970, plus offsetMs.
  std::optional<std::string> response;
  std::int64_t offsetMs = 0;
  Stall stall = Stall::None;
  // Filler bytes (spaces) sent after the response, made as they are sent,
  // so a huge answer costs the server no memory.
  std::uint64_t padding = 0;
  Close close = Close::Notify;
};

// What the server saw of one connection.
struct Connection {
  bool handshakeDone = false;
  bool finished = false;  // the server has closed it
  std::string sni;        // server name the client asked for; empty if none
  std::string request;    // raw decrypted bytes read, up to the empty line that ends the head
};

// Called on the server's thread each time a connection has been closed.
using ConnectionFinished = std::function<void(const Connection&)>;

// The default answer: status 200 and the current time in milliseconds, plus
// offsetMs (a service whose clock is that far ahead of this machine's).
std::string CurrentTimeResponse(std::int64_t offsetMs = 0);

// A TLS server on 127.0.0.1 built on OpenSSL, serving one connection at a time
// on its own thread. Stopped and joined by the destructor; a stalled
// connection is closed then. The process must ignore SIGPIPE.
class TlsServer {
 public:
  // Listens before it returns; throws std::runtime_error when it cannot.
  explicit TlsServer(TlsServerOptions options, ConnectionFinished onFinished = {});
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Listening port; ready to accept once the constructor has returned.
  std::uint16_t Port() const;
  // Connections accepted so far, finished or not.
  std::vector<Connection> Connections() const;
  // Waits until `count` connections have been accepted (false on timeout).
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` connections have been closed (false on timeout).
  bool WaitForFinished(std::size_t count, std::chrono::milliseconds timeout) const;
  // Stops accepting, closes any open connection and joins the thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
