// Any bytes a time service might answer with, read by the program's own query
// (QueryServerTime over the patched HTTP client, on a loopback connection
// without TLS, whose end is the server's clean close): a time comes out only
// when the answer's framing is complete and its body is a time, exactly as a
// plain, slow reading of the same rules says, without a crash, a hang or
// undefined behaviour.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "slow_time_body.h"
#include "time_service.h"

namespace {

// ---- The rules, read slowly ----

constexpr std::size_t kMaxLine = 8192;        // bytes of a line, its LF included
constexpr std::size_t kMaxHeaderLines = 100;  // header lines of one head or trailer
constexpr int kMaxInterim = 10;               // interim 100 answers before the final one
constexpr std::size_t kKeptBody = 64 * 1024;  // the body's bytes that are kept

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsFieldText(std::string_view text) {
  for (const unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Header {
  std::string name;
  std::string value;
};

class SlowReader {
 public:
  explicit SlowReader(std::string_view bytes) : m_bytes(bytes) {}

  // The whole answer's result: the time, or -1.
  EpochMs Read() {
    int status = 0;
    if (!StatusLine(status)) return -1;
    for (int interim = 0; status == 100; ++interim) {
      std::vector<Header> ignored;
      if (interim == kMaxInterim || !HeaderLines(ignored) || !StatusLine(status)) return -1;
    }
    std::vector<Header> headers;
    if (!HeaderLines(headers) || status != 200) return -1;

    std::string body;
    const std::vector<std::string> encodings = Values(headers, "transfer-encoding");
    const std::vector<std::string> lengths = Values(headers, "content-length");
    if (!encodings.empty()) {
      if (encodings.size() != 1 || !SameText(encodings[0], "chunked") || !lengths.empty() || !Chunks(body)) {
        return -1;
      }
    } else if (lengths.empty()) {
      body = m_bytes.substr(m_at);  // the close ends it
    } else {
      std::uint64_t length = 0;
      if (lengths.size() != 1 || !Decimal(lengths[0], length) || length > m_bytes.size() - m_at) return -1;
      body = m_bytes.substr(m_at, length);
    }

    for (const std::string& coding : Values(headers, "content-encoding")) {
      std::string lower;
      for (const char c : coding) lower += Lower(c);
      for (const char* compressed : {"gzip", "deflate", "br"}) {
        if (lower.find(compressed) != std::string::npos) return -1;
      }
    }
    return Number(body);
  }

 private:
  // One line with its LF, at most kMaxLine bytes; false when the end comes first.
  bool Line(std::string_view& line) {
    const std::string_view rest = m_bytes.substr(m_at, kMaxLine);
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;
    line = rest.substr(0, lf + 1);
    m_at += lf + 1;
    return true;
  }

  static bool EndsWithCrLf(std::string_view line) { return line.size() >= 2 && line[line.size() - 2] == '\r'; }

  bool StatusLine(int& status) {
    std::string_view line;
    if (!Line(line) || line.size() < 14 || !EndsWithCrLf(line)) return false;
    const std::string_view version = line.substr(0, 8);
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return false;
    if (line[8] != ' ') return false;
    status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
      status = status * 10 + (line[i] - '0');
    }
    const std::string_view rest = line.substr(12, line.size() - 14);
    return rest.empty() || (rest[0] == ' ' && IsFieldText(rest.substr(1)));
  }

  // Header lines up to the empty line.
  bool HeaderLines(std::vector<Header>& headers) {
    for (std::size_t count = 0;; ++count) {
      std::string_view line;
      if (count > kMaxHeaderLines || !Line(line) || !EndsWithCrLf(line)) return false;
      if (line.size() == 2) return true;
      line.remove_suffix(2);
      std::size_t colon = 0;
      while (colon < line.size() && IsTokenChar(line[colon])) ++colon;
      if (colon == 0 || colon == line.size() || line[colon] != ':') return false;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (!IsFieldText(value)) return false;
      headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
  }

  static std::vector<std::string> Values(const std::vector<Header>& headers, std::string_view name) {
    std::vector<std::string> values;
    for (const Header& header : headers) {
      if (SameText(header.name, name)) values.push_back(header.value);
    }
    return values;
  }

  static bool Decimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    return true;
  }

  bool Chunks(std::string& body) {
    for (;;) {
      std::string_view line;
      if (!Line(line) || line.size() < 3 || !EndsWithCrLf(line)) return false;
      line.remove_suffix(2);
      std::uint64_t size = 0;
      std::size_t i = 0;
      for (; i < line.size() && HexValue(line[i]) >= 0; ++i) {
        if (size > (UINT64_MAX >> 4)) return false;
        size = size * 16 + static_cast<std::uint64_t>(HexValue(line[i]));
      }
      if (i == 0) return false;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size() && (line[i] != ';' || !IsFieldText(line.substr(i)))) return false;
      if (size == 0) break;
      if (size > m_bytes.size() - m_at) return false;
      body += m_bytes.substr(m_at, size);
      m_at += size;
      if (!Line(line) || line != "\r\n") return false;
    }
    std::vector<Header> trailer;
    return HeaderLines(trailer);
  }

  // The kept part of the body read as the service's time: the text up to its
  // first NUL, white space, an optional sign and decimal digits within 64
  // bits; a number that runs to the end of a cut body may have lost digits.
  static EpochMs Number(std::string_view body) {
    const bool cut = body.size() > kKeptBody;
    body = body.substr(0, kKeptBody);
    std::size_t end = 0;
    const EpochMs number = SlowParse(body, &end);
    if (cut && end == body.size()) return -1;
    return number;
  }

  std::string_view m_bytes;
  std::size_t m_at = 0;
};

// ---- A loopback server that answers each connection with the current input ----

class AnswerServer {
 public:
  AnswerServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length)) {
      std::perror("response_reader: loopback listener");
      std::abort();
    }
    m_port = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  std::uint16_t Port() const { return m_port; }

  // The answer to the next connection.
  void Answer(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    m_answer.assign(bytes);
    m_done = false;
  }

  // Waits until the connection has been answered and closed by both sides.
  void WaitDone() {
    std::unique_lock lock(m_mutex);
    if (!m_done_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; })) {
      std::fprintf(stderr, "response_reader: the server did not finish a connection within 30 s\n");
      std::abort();
    }
  }

 private:
  // Waits up to 10 s for `fd` to be readable; false when it is not.
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10'000) == 1;
  }

  void Serve() {
    for (;;) {
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string answer;
      {
        std::lock_guard lock(m_mutex);
        answer = m_answer;
      }
      // The request head, then the answer and a clean close of this side.
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && Readable(fd)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      for (std::size_t at = 0; at < answer.size();) {
        const ssize_t n = ::send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;  // the client has stopped reading
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      // The client closes its side once it has read what it wanted.
      while (Readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      const linger abort{1, 0};  // no TIME_WAIT left behind for each input
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(fd);
      std::lock_guard lock(m_mutex);
      m_done = true;
      m_done_changed.notify_all();
    }
  }

  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_done_changed;
  std::string m_answer;
  bool m_done = true;
};

std::string Printable(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes.substr(0, 400)) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02X", c);
    out += escaped;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: its thread serves until the process ends.
  static AnswerServer& server = *new AnswerServer;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const EpochMs expected = SlowReader(answer).Read();

  server.Answer(answer);
  httplib::Client client("http://127.0.0.1:" + std::to_string(server.Port()));
  const TimeQueryResult got = QueryServerTime(client);
  server.WaitDone();

  // A reason is given exactly when no time after 1970 came, and it is one line.
  const bool reasonRight = got.reason.empty() == (got.time > 0) && got.reason.find('\n') == std::string::npos;
  if (got.time != expected || !reasonRight) {
    std::fprintf(stderr, "response_reader: got %lld (reason \"%s\"), the rules give %lld\nanswer: %s\n",
                 static_cast<long long>(got.time), got.reason.c_str(), static_cast<long long>(expected),
                 Printable(answer).c_str());
    std::abort();
  }
  return 0;
}
