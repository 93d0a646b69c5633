#pragma once

// Clients of tempovar-service below HTTP: plain TCP connections and a TLS
// client of our own that writes exactly the bytes given (one TLS record per
// Write) and reads what comes back, verifying nothing (only the server's
// behaviour counts). Every blocking call gives up after the socket timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace raw {

// A TCP connection to 127.0.0.1:port from `source` (a loopback address, so
// that a test can be several clients), or -1. Blocking calls on it give up
// after `timeout`.
inline int Connect(int port, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                   const char* source = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the server has closed `fd` within `timeout` (end of stream or
// reset), anything it sent before that skipped.
inline bool ClosedByServer(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timeval tv{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

class TlsClient {
 public:
  TlsClient(SSL_CTX* context, int port, std::chrono::milliseconds timeout = std::chrono::seconds(60),
            const char* source = "127.0.0.1")
      : fd_(Connect(port, timeout, source)) {
    if (fd_ < 0) return;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  // Writes all of `bytes` in one TLS record (up to 16 KiB); false once the
  // server has closed.
  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Everything the server sends until it closes; false when it stays open
  // for the socket timeout.
  bool ReadToClose(std::string& received) {
    char buffer[4096];
    for (;;) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      return !(error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
  }

  // Reads until `received` holds `count` whole answers (heads with their
  // Content-Length bodies), the server closes, or `timeout` passes; the
  // number of whole answers read.
  int ReadAnswers(std::string& received, int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
      const int whole = CountAnswers(received);
      if (whole >= count) return whole;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return whole;
      timeval tv{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) return CountAnswers(received);
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Whole answers at the start of `text`.
  static int CountAnswers(const std::string& text) {
    int count = 0;
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = text.find("\r\n\r\n", at);
      if (end == std::string::npos) return count;
      const std::size_t length = text.find("Content-Length: ", at);
      std::size_t body = 0;
      if (length != std::string::npos && length < end) body = std::stoul(text.substr(length + 16));
      if (text.size() < end + 4 + body) return count;
      at = end + 4 + body;
      ++count;
    }
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
};

}  // namespace raw
