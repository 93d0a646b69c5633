// tempovar-service as its own process under idle, slow and hostile clients:
// it must neither end nor grow its memory, and must answer a normal client
// afterwards. Its resident memory (VmRSS, and the peak VmHWM) is read from
// /proc before and after each round of attacks and printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "time_service.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Every blocking socket call of the attackers gives up after this: an idle
// connection may wait for a thread behind all the others of its round (the
// slow ones take about 7 s each) before its own 5 s run out.
constexpr int kSocketTimeoutS = 60;

std::string CertDir() {
  const char* dir = std::getenv("TEMPOVAR_TEST_CERTS");
  return dir != nullptr ? dir : "certs";
}

// Kilobytes of a "VmRSS:" or "VmHWM:" line of /proc/PID/status; -1 if missing.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// The service as a child process on a free port of 127.0.0.1, its log in a
// file; stopped with SIGTERM at the end, when it must exit 0.
class ServiceProcess {
 public:
  explicit ServiceProcess(const TempDir& dir) : log_(dir / "service.log") {
    const char* program = std::getenv("TEMPOVAR_SERVICE");
    if (program == nullptr) throw std::runtime_error("TEMPOVAR_SERVICE is not set");
    const std::string ready = dir / "ready";
    const std::string cert = CertDir() + "/good.crt", key = CertDir() + "/good.key";
    std::vector<std::string> args = {program, "--cert",   cert,        "--key",   key,  "--port",
                                     "0",     "--listen", "127.0.0.1", "--ready", ready};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Under AddressSanitizer freed memory waits in a quarantine (256 MB by
    // default) before it is used again: the service gets a small one, so that
    // its figures measure the program rather than the checker.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    for (std::string& e : environment) {
      if (e.rfind("ASAN_OPTIONS=", 0) == 0) e += ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int failed = posix_spawn(&pid_, program, &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) throw std::runtime_error(std::string("cannot start ") + program);

    const auto deadline = Clock::now() + seconds(20);
    while (ReadText(ready).empty()) {
      if (!Alive() || Clock::now() > deadline) {
        throw std::runtime_error("the service did not write " + ready + " within 20 s (" +
                                 (Alive() ? "still running" : "ended") + "); its log:\n" + ReadText(log_));
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    port_ = std::stoi(ReadText(ready));
  }
  ~ServiceProcess() {
    if (pid_ > 0 && Alive()) kill(pid_, SIGKILL);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  std::string Log() const { return ReadText(log_); }

  bool Alive() const {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

  // SIGTERM, then its exit status within 20 s; -1 when it has to be killed.
  int Stop() {
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + seconds(20);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{kSocketTimeoutS, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes the connection; false when it stays open for
// kSocketTimeoutS. What was read is appended to `received`.
bool ReadsToClose(int fd, std::string* received = nullptr) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && received != nullptr) received->append(buffer, static_cast<std::size_t>(n));
  }
}

// A TLS client of our own, verifying nothing (only the server's behaviour counts).
class TlsClient {
 public:
  TlsClient(SSL_CTX* context, int port) : fd_(Connect(port)) {
    if (fd_ < 0) return;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return connected_; }

  // Writes all of `bytes`; false once the server has closed.
  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Everything the server sends until it closes; false when it stays open.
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

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
};

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

const std::string kRequest = std::string("GET ") + TIME_SERVICE_PATH + " HTTP/1.1\r\nHost: localhost\r\n\r\n";

// One round of every kind of bad client at once, each checked for what the
// service must do with it.
void AttackRound(int port, SSL_CTX* context) {
  std::vector<std::thread> attackers;
  const auto attack = [&](int count, auto body) {
    for (int i = 0; i < count; ++i) attackers.emplace_back(body, i);
  };

  // Idle: TCP only, never a handshake. Dropped by the read timeout.
  attack(16, [port](int) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ReadsToClose(fd)) << "an idle connection was kept";
    close(fd);
  });
  // Idle after the handshake: never a request. Dropped by the keep-alive timeout.
  attack(8, [port, context](int) {
    TlsClient client(context, port);
    ASSERT_TRUE(client.Connected());
    std::string received;
    EXPECT_TRUE(client.ReadToClose(received)) << "an idle TLS connection was kept";
    EXPECT_EQ(received, "");
  });
  // Slow: the request a byte every 100 ms (about 7 s): still answered.
  attack(8, [port, context](int) {
    TlsClient client(context, port);
    ASSERT_TRUE(client.Connected());
    const std::string request =
        std::string("GET ") + TIME_SERVICE_PATH + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    for (const char c : request) {
      ASSERT_TRUE(client.Write(std::string(1, c))) << "a slow client was cut";
      std::this_thread::sleep_for(milliseconds(100));
    }
    std::string received;
    EXPECT_TRUE(client.ReadToClose(received));
    EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
  });
  // A request line of 1 MB, and a header line of 1 MB: refused, never stored.
  attack(8, [port, context](int i) {
    TlsClient client(context, port);
    ASSERT_TRUE(client.Connected());
    const std::string huge(1 << 20, 'a');
    const std::string request =
        i % 2 == 0 ? "GET /" + huge + " HTTP/1.1\r\n\r\n" : "GET / HTTP/1.1\r\nX-Filler: " + huge + "\r\n\r\n";
    client.Write(request);  // fails once the service has closed
    std::string received;
    EXPECT_TRUE(client.ReadToClose(received));
    EXPECT_EQ(received.find("200 OK"), std::string::npos) << received.substr(0, 200);
  });
  // The longest Range header a line may hold (the library reads it with a
  // regular expression), and a hundred more header lines than allowed.
  attack(4, [port, context](int i) {
    TlsClient client(context, port);
    ASSERT_TRUE(client.Connected());
    std::string head = "GET " + std::string(TIME_SERVICE_PATH) + " HTTP/1.1\r\n";
    if (i % 2 == 0) {
      head += "Range: bytes=0-0";
      while (head.size() < 8000) head += ",0-0";
      head += "\r\n";
    } else {
      for (int n = 0; n < 200; ++n) head += "X-Filler-" + std::to_string(n) + ": x\r\n";
    }
    head += "Connection: close\r\n\r\n";
    ASSERT_TRUE(client.Write(head));
    std::string received;
    EXPECT_TRUE(client.ReadToClose(received));
    const std::string expected = i % 2 == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    EXPECT_EQ(received.rfind(expected, 0), 0u) << received.substr(0, 200);
  });
  // Random bytes instead of a TLS handshake: closed.
  attack(8, [port](int i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string bytes = RandomBytes(64 * 1024, static_cast<unsigned>(i));
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ReadsToClose(fd)) << "random bytes kept the connection open";
    close(fd);
  });

  for (std::thread& t : attackers) t.join();
}

// A normal client's time, retried for up to 20 s while the service drains
// what the attackers left; -1 when it never came.
EpochMs TimeAfterAttack(int port) {
  const auto deadline = Clock::now() + seconds(20);
  for (;;) {
    httplib::Client client("https://localhost:" + std::to_string(port), "", "");
    const EpochMs time = FetchServerTimeMs(client);
    if (time > 0 || Clock::now() > deadline) return time;
    std::this_thread::sleep_for(milliseconds(200));
  }
}

TEST(ServiceRobustnessTest, SurvivesBadClientsWithFlatMemoryAndStillAnswers) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  ServiceProcess service(dir);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);

  // Warm up: every thread of the service's pool has served a connection.
  std::vector<std::thread> warmUp;
  for (int i = 0; i < 32; ++i) {
    warmUp.emplace_back([&] { EXPECT_GT(TimeAfterAttack(service.Port()), 0); });
  }
  for (std::thread& t : warmUp) t.join();
  const long rssBefore = StatusKb(service.Pid(), "VmRSS");
  const long peakBefore = StatusKb(service.Pid(), "VmHWM");
  std::printf("before:        VmRSS %6ld kB, VmHWM %6ld kB\n", rssBefore, peakBefore);

  std::vector<long> rss;
  for (int round = 1; round <= 2; ++round) {
    const auto start = Clock::now();
    AttackRound(service.Port(), context);
    ASSERT_TRUE(service.Alive()) << "the service ended under attack; its log:\n" << service.Log();
    ASSERT_GT(TimeAfterAttack(service.Port()), 0) << "no time for a normal client after the attack";
    rss.push_back(StatusKb(service.Pid(), "VmRSS"));
    std::printf("after round %d: VmRSS %6ld kB, VmHWM %6ld kB (%.1f s)\n", round, rss.back(),
                StatusKb(service.Pid(), "VmHWM"), std::chrono::duration<double>(Clock::now() - start).count());
  }
  const long peakAfter = StatusKb(service.Pid(), "VmHWM");
  std::printf("growth: VmRSS %+ld kB over both rounds, %+ld kB in the second; VmHWM %+ld kB\n", rss.back() - rssBefore,
              rss[1] - rss[0], peakAfter - peakBefore);
  std::fflush(stdout);
  // Each round sends eight lines of 1 MB: kept anywhere, they would add 8 MB
  // a round. The first round also makes what every thread keeps for good
  // (TLS state, malloc arenas, under AddressSanitizer its caches).
  EXPECT_LT(peakAfter - peakBefore, 16 * 1024) << "the peak grew by " << peakAfter - peakBefore << " kB";
  EXPECT_LT(rss[1] - rss[0], 4 * 1024) << "the second round grew the memory by " << rss[1] - rss[0] << " kB";

  SSL_CTX_free(context);
  EXPECT_EQ(service.Stop(), 0) << "the service did not stop cleanly on SIGTERM; its log:\n" << service.Log();
}

TEST(ServiceRobustnessTest, UnreadableRequestGetsOne400AndTheEnd) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  ServiceProcess service(dir);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  {
    // An unknown method, then header lines that would each read as a request line.
    TlsClient client(context, service.Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Write("BREW / HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\nX-A: b\r\n\r\n"));
    std::string received;
    EXPECT_TRUE(client.ReadToClose(received)) << "the connection stayed open";
    EXPECT_EQ(received.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << received;
    EXPECT_EQ(received.find("HTTP/1.1", 1), std::string::npos) << "more than one answer: " << received;
  }
  SSL_CTX_free(context);
  ASSERT_EQ(service.Stop(), 0);
  // One log line, with the client's address.
  const std::string log = service.Log();
  const std::string expected = " BREW - 400 -\n";
  EXPECT_NE(log.find("\n127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.size() - log.rfind(expected), expected.size()) << log;
  EXPECT_EQ(log.find(" 400 "), log.rfind(" 400 ")) << log;
}

}  // namespace
