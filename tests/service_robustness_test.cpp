// tempovar-service as its own process under idle, slow and hostile clients:
// it must neither end nor grow its memory, must answer a normal client in
// time while they go on, and must end within 2 s of SIGTERM whatever they
// do. Its resident memory (VmRSS, and the peak VmHWM) and its threads are
// read from /proc and printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.h"
#include "support/temp_dir.h"
#include "time_service.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Every blocking socket call of the attackers gives up after this (the
// service's own deadlines are 5 s).
constexpr int kSocketTimeoutS = 20;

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
// file; stopped with SIGTERM at the end, when it must exit 0. It serves this
// machine's clock whatever the kernel says of it.
class ServiceProcess {
 public:
  explicit ServiceProcess(const TempDir& dir, const std::vector<std::string>& options = {})
      : log_(dir / "service.log") {
    const char* program = std::getenv("TEMPOVAR_SERVICE");
    if (program == nullptr) throw std::runtime_error("TEMPOVAR_SERVICE is not set");
    const std::string ready = dir / "ready";
    const std::string cert = CertDir() + "/good.crt", key = CertDir() + "/good.key";
    std::vector<std::string> args = {program, "--cert",   cert,        "--key",   key,   "--port",
                                     "0",     "--listen", "127.0.0.1", "--ready", ready, "--serve-untrusted-clock"};
    args.insert(args.end(), options.begin(), options.end());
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
  // How long it took to exit is left in `took`.
  int Stop(Clock::duration* took = nullptr) {
    const auto start = Clock::now();
    kill(pid_, SIGTERM);
    const auto deadline = start + seconds(20);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(milliseconds(5));
    }
    if (took != nullptr) *took = Clock::now() - start;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

int Connect(int port) { return raw::Connect(port, seconds(kSocketTimeoutS)); }

// Reads until the server closes the connection; false when it stays open for
// kSocketTimeoutS.
bool ReadsToClose(int fd) { return raw::ClosedByServer(fd, seconds(kSocketTimeoutS)); }

using raw::TlsClient;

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

  // Idle: TCP only, never a handshake. Closed by the deadline counted from the accept.
  attack(16, [port](int) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ReadsToClose(fd)) << "an idle connection was kept";
    close(fd);
  });
  // Idle after the handshake: never a request. Closed by the same deadline.
  attack(8, [port, context](int) {
    TlsClient client(context, port);
    ASSERT_TRUE(client.Connected());
    std::string received;
    EXPECT_TRUE(client.ReadToClose(received)) << "an idle TLS connection was kept";
    EXPECT_EQ(received, "");
  });
  // Slow: the request a byte every 50 ms (about 4 s, within the 5 s the
  // handshake and the head may take): still answered.
  attack(8, [port, context](int) {
    TlsClient client(context, port);
    ASSERT_TRUE(client.Connected());
    const std::string request =
        std::string("GET ") + TIME_SERVICE_PATH + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    for (const char c : request) {
      ASSERT_TRUE(client.Write(std::string(1, c))) << "a slow client was cut";
      std::this_thread::sleep_for(milliseconds(50));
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
  // A Range header as long as a head may hold it (ignored), and more header
  // lines than a head may hold.
  attack(4, [port, context](int i) {
    TlsClient client(context, port);
    ASSERT_TRUE(client.Connected());
    std::string head = "GET " + std::string(TIME_SERVICE_PATH) + " HTTP/1.1\r\n";
    if (i % 2 == 0) {
      head += "Range: bytes=0-0";
      while (head.size() < 8000) head += ",0-0";
      head += "\r\n";
    } else {
      for (int n = 0; n < 400; ++n) head += "X-Filler-" + std::to_string(n) + ": 0123456789\r\n";
    }
    head += "Connection: close\r\n\r\n";
    ASSERT_TRUE(client.Write(head));
    std::string received;
    EXPECT_TRUE(client.ReadToClose(received));
    const std::string expected =
        i % 2 == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 431 Request Header Fields Too Large\r\n";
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

  // Warm up: every thread of the service has served connections.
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
  const std::string expected = " BREW / 400 -\n";
  EXPECT_NE(log.find("\n127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.size() - log.rfind(expected), expected.size()) << log;
  EXPECT_EQ(log.find(" 400 "), log.rfind(" 400 ")) << log;
}

// ---- Slow and idle clients together, while a well-behaved one asks ----

// The first bytes a TLS client sends (its ClientHello), made without a network.
std::string ClientHello(SSL_CTX* context) {
  SSL* ssl = SSL_new(context);
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  const long size = BIO_get_mem_data(SSL_get_wbio(ssl), &data);
  std::string hello(data, static_cast<std::size_t>(size));
  SSL_free(ssl);
  return hello;
}

// Clients on threads of their own until Stop().
class Load {
 public:
  ~Load() { Stop(); }
  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  bool Stopping() const { return stop_; }
  template <class Body>
  void Add(int count, Body body) {
    for (int i = 0; i < count; ++i) threads_.emplace_back(body, i);
  }
  // Waits `pause`, or less when the load stops.
  void Pause(milliseconds pause) {
    for (const auto end = Clock::now() + pause; !stop_ && Clock::now() < end;) {
      std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(50), end - Clock::now()));
    }
  }

 private:
  std::atomic<bool> stop_ = false;
  std::vector<std::thread> threads_;
};

// 32 connections that send their ClientHello a byte every 2 s, 32 that send
// a request a byte (one TLS record) every 2 s after their handshake, and 500
// TCP connections opened at once that never send a byte; each is opened
// again a second after the service closes it.
void SlowAndIdle(Load& load, int port, SSL_CTX* context, const std::string& hello) {
  load.Add(32, [&load, port, &hello](int) {
    while (!load.Stopping()) {
      const int fd = raw::Connect(port, seconds(5));
      for (std::size_t i = 0; fd >= 0 && i < hello.size() && !load.Stopping(); ++i) {
        if (send(fd, &hello[i], 1, MSG_NOSIGNAL) != 1 || raw::ClosedByServer(fd, seconds(2))) break;
      }
      if (fd >= 0) close(fd);
      load.Pause(seconds(1));
    }
  });
  load.Add(32, [&load, port, context](int) {
    while (!load.Stopping()) {
      {
        TlsClient client(context, port, seconds(5));
        for (std::size_t i = 0; client.Connected() && !load.Stopping(); i = (i + 1) % kRequest.size()) {
          if (!client.Write(kRequest.substr(i, 1)) || raw::ClosedByServer(client.Fd(), seconds(2))) break;
        }
      }
      load.Pause(seconds(1));
    }
  });
  load.Add(1, [&load, port](int) {
    constexpr int kIdle = 500;
    std::vector<pollfd> fds(kIdle);
    std::vector<Clock::time_point> reopen(kIdle);
    for (pollfd& p : fds) p = {raw::Connect(port, seconds(5)), POLLIN, 0};
    while (!load.Stopping()) {
      poll(fds.data(), fds.size(), 100);
      const auto now = Clock::now();
      for (int i = 0; i < kIdle; ++i) {
        if (fds[i].fd >= 0 && fds[i].revents != 0) {
          char byte;
          if (recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
            close(fds[i].fd);
            fds[i].fd = -1;
            reopen[i] = now + seconds(1);
          }
        } else if (fds[i].fd < 0 && now >= reopen[i]) {
          fds[i].fd = raw::Connect(port, seconds(5));
        }
        fds[i].revents = 0;
      }
    }
    for (const pollfd& p : fds) {
      if (p.fd >= 0) close(p.fd);
    }
  });
}

// Threads, VmRSS and VmHWM of a process, at their highest while sampled.
class Sampler {
 public:
  explicit Sampler(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            threads_ = std::max(threads_.load(), StatusKb(pid, "Threads"));
            rss_ = std::max(rss_.load(), StatusKb(pid, "VmRSS"));
            hwm_ = std::max(hwm_.load(), StatusKb(pid, "VmHWM"));
            std::this_thread::sleep_for(milliseconds(250));
          }
        }) {}
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }
  long Threads() const { return threads_; }
  long Rss() const { return rss_; }
  long Hwm() const { return hwm_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<long> threads_ = 0, rss_ = 0, hwm_ = 0;
  std::thread thread_;
};

TEST(ServiceLoadTest, AnswersAWellBehavedClientWithinASecondUnderSlowAndIdleClients) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  ServiceProcess service(dir);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  const std::string hello = ClientHello(context);
  ASSERT_GT(hello.size(), 100u);
  const long threadsBefore = StatusKb(service.Pid(), "Threads");
  const long rssBefore = StatusKb(service.Pid(), "VmRSS");

  Sampler sampler(service.Pid());
  Load load;
  SlowAndIdle(load, service.Port(), context, hello);
  std::this_thread::sleep_for(milliseconds(500));  // the idle ones are all open

  // Every 250 ms for 20 s, a query as the program makes it.
  std::vector<double> took;
  int failed = 0;
  const auto end = Clock::now() + seconds(20);
  for (auto next = Clock::now(); next < end; next += milliseconds(250)) {
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    httplib::Client client("https://localhost:" + std::to_string(service.Port()), "", "");
    const EpochMs time = FetchServerTimeMs(client);
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (time <= 0) ++failed;
  }
  ASSERT_TRUE(service.Alive()) << "the service ended under the load; its log:\n" << service.Log();

  // SIGTERM with the load still on.
  Clock::duration stopTook{};
  const int status = service.Stop(&stopTook);
  const double stopMs = std::chrono::duration<double, std::milli>(stopTook).count();
  load.Stop();
  SSL_CTX_free(context);

  std::sort(took.begin(), took.end());
  std::printf("well-behaved client: %zu queries, %d failed; answer time median %.1f ms, worst %.1f ms\n", took.size(),
              failed, took[took.size() / 2], took.back());
  std::printf("service: threads %ld before, at most %ld; VmRSS %ld kB before, at most %ld kB; VmHWM %ld kB\n",
              threadsBefore, sampler.Threads(), rssBefore, sampler.Rss(), sampler.Hwm());
  std::printf("SIGTERM under the load: exited after %.0f ms with status %d\n", stopMs, status);
  std::fflush(stdout);
  EXPECT_EQ(failed, 0);
  EXPECT_LE(took.back(), 1000.0) << "an answer took longer than 1 s";
  // Its I/O threads, the main thread and the one that waits for them.
  EXPECT_LE(sampler.Threads(), threadsBefore) << "threads were started under the load";
  // The unit's MemoryMax=256M.
  EXPECT_LT(sampler.Hwm(), 256 * 1024);
  EXPECT_EQ(status, 0) << service.Log();
  EXPECT_LE(stopMs, 2000.0);
}

// ---- SIGTERM whatever the clients are doing ----

struct StopCase {
  const char* name;
  void (*load)(Load& load, int port, SSL_CTX* context, const std::string& hello);
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ServiceStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(ServiceStopTest, ExitsWithinTwoSecondsOfSigterm) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  ServiceProcess service(dir);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  const std::string hello = ClientHello(context);  // outlives the load, which reads it
  {
    Load load;
    GetParam().load(load, service.Port(), context, hello);
    std::this_thread::sleep_for(seconds(2));
    Clock::duration took{};
    const int status = service.Stop(&took);
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    std::printf("%s: exited %.0f ms after SIGTERM, status %d\n", GetParam().name, ms, status);
    std::fflush(stdout);
    EXPECT_EQ(status, 0) << service.Log();
    EXPECT_LE(ms, 2000.0);
  }
  SSL_CTX_free(context);
}

// Clients that each send `requests` in one TLS record, again and again,
// reading the answers (or not).
template <int kClients, bool kRead>
void Repeating(Load& load, int port, SSL_CTX* context, const std::string& requests, int answers) {
  load.Add(kClients, [&load, port, context, requests, answers](int) {
    while (!load.Stopping()) {
      TlsClient client(context, port, seconds(3));
      std::string received;
      while (client.Connected() && !load.Stopping() && client.Write(requests)) {
        if (kRead && client.ReadAnswers(received, answers, seconds(3)) < answers) break;
        received.clear();
      }
    }
  });
}

const std::string kPostWithAGet = std::string("POST ") + TIME_SERVICE_PATH +
                                  " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(kRequest.size()) +
                                  "\r\n\r\n" + kRequest;

INSTANTIATE_TEST_SUITE_P(Loads, ServiceStopTest,
                         testing::Values(StopCase{"SlowAndIdle", SlowAndIdle},
                                         StopCase{"Pipelining",
                                                  [](Load& load, int port, SSL_CTX* context, const std::string&) {
                                                    Repeating<8, true>(load, port, context,
                                                                       kRequest + kRequest + kRequest, 3);
                                                  }},
                                         StopCase{"BodiesThatLookLikeRequests",
                                                  [](Load& load, int port, SSL_CTX* context, const std::string&) {
                                                    Repeating<8, true>(load, port, context, kPostWithAGet, 1);
                                                  }},
                                         StopCase{"ClientsThatNeverRead",
                                                  [](Load& load, int port, SSL_CTX* context, const std::string&) {
                                                    std::string many;
                                                    while (many.size() < 12000) many += kRequest;
                                                    Repeating<8, false>(load, port, context, many, 0);
                                                  }}));

}  // namespace
