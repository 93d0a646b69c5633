/*
 * A loopback TLS server for tests that serves one connection at a time on a background thread. The
 * constructor loads the certificate and key into an SSL_CTX, binds a non-blocking listener and
 * starts the thread. That thread runs Run, which accepts each connection and hands it to Serve.
 * Serve drives non-blocking OpenSSL through Ssl and Wait, and publishes a Connection snapshot
 * after the handshake and again after the request head. Run then marks the connection finished and
 * calls the callback. The connections vector and condition variable are shared with the query
 * methods under the mutex. Stop sets the stopping flag and writes to a pipe that every poll
 * watches, so each pending wait returns false and the thread unwinds.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace testsupport {
namespace {

// Reading of the request head stops once the request reaches this size, so a client that never
// sends the blank line cannot grow the buffer without bound; one chunk may overshoot it by up to
// 4095 bytes.
constexpr std::size_t kMaxHead = 1 << 20;
constexpr int kLingerMs = 2000;  // how long a closing connection drains the client's last bytes

// Drains OpenSSL's error queue into one string joined with "; "; it is empty when the queue holds
// nothing.
std::string SslErrors() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += text.empty() ? "" : "; ";
    text += buf;
  }
  return text;
}

// Records the server name that the client asked for in the Connection set as app data.
int OnServerName(SSL* ssl, int*, void*) {
  // App data is set only while Serve runs SSL_accept, so outside that window the pointer is null
  // and nothing is recorded.
  auto* connection = static_cast<Connection*>(SSL_get_app_data(ssl));
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (connection != nullptr && name != nullptr) connection->sni = name;
  // Always accepts, so a missing or unexpected name never aborts the handshake.
  return SSL_TLSEXT_ERR_OK;
}

// Owns a descriptor and closes it on destruction; copying is deleted so the close happens once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// Example: a clock at 1700000000000 ms with offset 500 gives the body "1700000000500", and
// Content-Length is the digit count, 13.
std::string CurrentTimeResponse(std::int64_t offsetMs) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      offsetMs;
  const std::string body = std::to_string(ms);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

struct TlsServer::Impl {
  TlsServerOptions options;
  ConnectionFinished onFinished;
  SSL_CTX* ctx = nullptr;
  Fd listener;
  Fd wakeRead, wakeWrite;
  std::uint16_t port = 0;
  // Written by Stop on the caller's thread and read by Wait on the server thread, hence atomic.
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Run appends an entry per accepted connection; afterwards only that index is replaced, and
  // readers copy it under the lock.
  std::vector<Connection> connections;  // guarded by mutex

  ~Impl() { SSL_CTX_free(ctx); }

  // Replaces the whole snapshot, then wakes WaitForConnections and WaitForFinished so they
  // recheck.
  void Publish(std::size_t index, const Connection& c) {
    {
      std::lock_guard lock(mutex);
      connections[index] = c;
    }
    changed.notify_all();
  }

  // Waits until `fd` is ready for `events`; false when the server is stopping
  // or `timeoutMs` (-1: none) has passed.
  bool Wait(int fd, short events, int timeoutMs = -1) const {
    pollfd fds[2] = {{fd, events, 0}, {wakeRead.fd, POLLIN, 0}};
    for (;;) {
      const int n = poll(fds, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      // The wake byte is never read back, so once Stop writes it every later Wait returns false at
      // once; a timeout (n == 0) and a poll error also give false.
      if (n <= 0 || fds[1].revents != 0 || stopping) return false;
      return true;
    }
  }

  // Runs one non-blocking OpenSSL call until it stops asking to wait: its
  // result when positive, 0 for a clean close by the peer, -1 otherwise.
  template <class F>
  int Ssl(SSL* ssl, int fd, F call) const {
    for (;;) {
      // Cleared first so SSL_get_error judges only this call.
      ERR_clear_error();
      const int r = call();
      if (r > 0) return r;
      switch (SSL_get_error(ssl, r)) {
        case SSL_ERROR_WANT_READ:
          if (!Wait(fd, POLLIN)) return -1;
          break;
        case SSL_ERROR_WANT_WRITE:
          if (!Wait(fd, POLLOUT)) return -1;
          break;
        // The peer sent its TLS close notification.
        case SSL_ERROR_ZERO_RETURN:
          return 0;
        default:
          // Any other error, such as a dropped socket, ends the operation; the queue is cleared so
          // it cannot taint the next call.
          ERR_clear_error();
          return -1;
      }
    }
  }

  // Holds the connection until the client closes it or the server stops,
  // reading and dropping whatever arrives.
  void HoldTcp(int fd) const {
    char buf[4096];
    while (Wait(fd, POLLIN)) {
      const ssize_t n = read(fd, buf, sizeof buf);
      // EAGAIN or EINTR after poll reported readiness just goes back to waiting.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

  void HoldTls(SSL* ssl, int fd) const {
    char buf[4096];
    // Stops on the client's close, an error or the server stopping.
    while (Ssl(ssl, fd, [&] { return SSL_read(ssl, buf, sizeof buf); }) > 0) {
    }
  }

  bool WriteAll(SSL* ssl, int fd, std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int n =
          Ssl(ssl, fd, [&] { return SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done)); });
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Writes the padding from one reused 64 KiB block: 150000 bytes go out as 65536, 65536 and
  // 18928.
  bool WritePadding(SSL* ssl, int fd) const {
    const std::string block(64 * 1024, ' ');
    const std::string_view blockView(block);
    for (std::uint64_t left = options.padding; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (!WriteAll(ssl, fd, blockView.substr(0, n))) return false;
      left -= n;
    }
    return true;
  }

  // Sends our TLS close notification without waiting for the client's.
  void SendCloseNotify(SSL* ssl, int fd) const {
    for (;;) {
      ERR_clear_error();
      const int r = SSL_shutdown(ssl);
      // SSL_shutdown gives 0 once our notification is sent without the client's; the loop repeats
      // only while the socket is too full to take it.
      if (r >= 0 || SSL_get_error(ssl, r) != SSL_ERROR_WANT_WRITE || !Wait(fd, POLLOUT)) break;
    }
    ERR_clear_error();
  }

  // Ends TCP politely: FIN, then drain what the client still sends, so that
  // closing never resets a connection whose answer the client has not read.
  void LingeringClose(int fd) const {
    // SHUT_WR sends the FIN but keeps reading; each wait allows kLingerMs of silence, so draining
    // ends on EOF, an error, a stop, or 2 s without data.
    shutdown(fd, SHUT_WR);
    char buf[4096];
    while (Wait(fd, POLLIN, kLingerMs)) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

  void Serve(int fd, std::size_t index) {
    Connection c;
    // No SSL object is made, so the entry stays as Run reserved it, with handshakeDone false.
    if (options.stall == Stall::BeforeHandshake) {
      HoldTcp(fd);
      return;
    }

    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr) return;
    SSL_set_fd(ssl, fd);
    // Points the server-name callback at the local c during SSL_accept, and detaches it right
    // after so the callback never holds a stale pointer.
    SSL_set_app_data(ssl, &c);
    const bool handshake = Ssl(ssl, fd, [&] { return SSL_accept(ssl); }) > 0;
    SSL_set_app_data(ssl, nullptr);
    c.handshakeDone = handshake;
    // The first publish makes handshake and SNI visible to tests before the request is read.
    Publish(index, c);
    if (!handshake) {
      SSL_free(ssl);
      return;
    }

    // The request head: everything up to the empty line.
    bool headComplete = false;
    char buf[4096];
    // Ends at the blank line, at EOF or error, or at the cap; bytes after the blank line that came
    // in the same chunk stay in request.
    while (!headComplete && c.request.size() < kMaxHead) {
      const int n = Ssl(ssl, fd, [&] { return SSL_read(ssl, buf, sizeof buf); });
      if (n <= 0) break;
      c.request.append(buf, static_cast<std::size_t>(n));
      headComplete = c.request.find("\r\n\r\n") != std::string::npos;
    }
    Publish(index, c);

    // With an incomplete head, nothing is written; the SSL object is freed and Run's Fd closes the
    // socket.
    if (headComplete && options.stall == Stall::AfterHandshake) {
      HoldTls(ssl, fd);
    } else if (headComplete) {
      // Padding follows only when the whole response went out.
      if (WriteAll(ssl, fd, options.response ? *options.response : CurrentTimeResponse(options.offsetMs)))
        WritePadding(ssl, fd);
      switch (options.close) {
        case Close::Notify:
          SendCloseNotify(ssl, fd);
          LingeringClose(fd);
          break;
        case Close::NoNotify:
          LingeringClose(fd);
          break;
        case Close::Reset: {
          // A zero linger makes the close done by Run's Fd send a reset instead of a FIN.
          const linger reset{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          break;
        }
      }
    }
    SSL_free(ssl);
  }

  void Run() {
    // Connections are strictly serial: the next accept waits until Serve returns, so one held
    // connection delays every other.
    while (Wait(listener.fd, POLLIN)) {
      const int accepted = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      // A failed accept, such as a connection already gone, just goes back to polling.
      if (accepted < 0) continue;
      Fd fd(accepted);
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        index = connections.size();
        connections.emplace_back();
      }
      changed.notify_all();
      Serve(fd.fd, index);
      Connection done;
      {
        std::lock_guard lock(mutex);
        // Marked and copied under the lock, then the callback runs outside it, so the callback may
        // call Connections.
        connections[index].finished = true;
        done = connections[index];
      }
      changed.notify_all();
      if (onFinished) onFinished(done);
    }
  }
};

// If any step throws, the already built impl_ is destroyed, freeing the context and closing
// descriptors; the thread starts only after every check has passed.
TlsServer::TlsServer(TlsServerOptions options, ConnectionFinished onFinished) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.options = std::move(options);
  s.onFinished = std::move(onFinished);

  s.ctx = SSL_CTX_new(TLS_server_method());
  if (s.ctx == nullptr) throw std::runtime_error("SSL_CTX_new: " + SslErrors());
  if (SSL_CTX_use_certificate_chain_file(s.ctx, s.options.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(s.ctx, s.options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(s.ctx) != 1) {
    throw std::runtime_error("cannot load " + s.options.certFile + " / " + s.options.keyFile + ": " + SslErrors());
  }
  SSL_CTX_set_tlsext_servername_callback(s.ctx, OnServerName);

  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2: " + std::string(strerror(errno)));
  s.wakeRead.fd = wake[0];
  s.wakeWrite.fd = wake[1];

  s.listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.listener.fd < 0) throw std::runtime_error("socket: " + std::string(strerror(errno)));
  const int on = 1;
  // Lets a fixed port be bound again while old sockets on it linger in TIME_WAIT.
  setsockopt(s.listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s.options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s.listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s.listener.fd, 16) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(s.options.port) + ": " + strerror(errno));
  }
  socklen_t len = sizeof addr;
  // Learns the port the kernel chose when options.port is 0.
  getsockname(s.listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);

  // Capturing s by reference works because Impl lives on the heap until the destructor has joined
  // the thread.
  s.thread = std::thread([&s] { s.Run(); });
}

TlsServer::~TlsServer() { Stop(); }

void TlsServer::Stop() {
  // Makes Stop idempotent: a second call, or the destructor after Stop, returns at once.
  if (!impl_->thread.joinable()) return;
  impl_->stopping = true;
  const char byte = 0;
  (void)!write(impl_->wakeWrite.fd, &byte, 1);
  impl_->thread.join();
}

std::uint16_t TlsServer::Port() const { return impl_->port; }

std::vector<Connection> TlsServer::Connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool TlsServer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts accepted connections, finished or not; the predicate is rechecked on each notification.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->connections.size() >= count; });
}

bool TlsServer::WaitForFinished(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Recounts finished entries on each wakeup.
  return impl_->changed.wait_for(lock, timeout, [&] {
    std::size_t finished = 0;
    for (const Connection& c : impl_->connections) finished += c.finished ? 1 : 0;
    return finished >= count;
  });
}

}  // namespace testsupport
