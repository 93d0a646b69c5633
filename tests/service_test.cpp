// tempovar-service's server in this process, on loopback, against the
// program's own client (FetchServerTimeMs and the offset measurement) and
// cpp-httplib's client for the rest of the wire.
#include "time_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measurement.h"
#include "support/recording_dialog.h"
#include "time_service.h"
#include "time_text.h"

namespace {

std::string CertDir() {
  const char* dir = std::getenv("TEMPOVAR_TEST_CERTS");
  return dir != nullptr ? dir : "certs";
}

// The server on a free port, serving on a thread of its own until the end of
// the test; every log line is kept.
class RunningService {
 public:
  explicit RunningService(TimeServerOptions options = {}) {
    options.certFile = CertDir() + "/good.crt";
    options.keyFile = CertDir() + "/good.key";
    options.port = 0;
    server_ = std::make_unique<TimeServer>(options, [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~RunningService() {
    server_->Stop();
    thread_.join();
  }

  int Port() const { return server_->Port(); }
  std::string Url() const { return "https://localhost:" + std::to_string(Port()); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::unique_ptr<TimeServer> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// ---- The program's own client measures the service's offset ----

class MeasuredOffsetTest : public testing::TestWithParam<EpochMs> {};

TEST_P(MeasuredOffsetTest, MatchesTheServiceOffsetWithinTheQueryTime) {
  TimeServerOptions options;
  options.offsetMs = GetParam();
  RunningService service(options);
  httplib::Client client(service.Url(), "", "");

  recording::EventLog log;
  recording::RecordingDialog dialog(log);
  const EpochMs before = NowEpochMs();
  MeasureOffset(dialog, NowEpochMs, MonotonicMs, [&](std::int64_t&) { return FetchServerTimeMs(client); });
  const EpochMs queryMs = NowEpochMs() - before;

  ASSERT_EQ(log.size(), 6u) << "the measurement did not fill the dialog";
  ASSERT_EQ(log[0].what, "StoreOffset");
  const EpochMs offsetMs = log[0].value;
  std::printf("offset served %lld ms, measured %lld ms, query %lld ms\n", static_cast<long long>(GetParam()),
              static_cast<long long>(offsetMs), static_cast<long long>(queryMs));
  // The local clock is read before the query, the service stamps its answer
  // during it: the measured offset exceeds the served one by at most the query.
  EXPECT_GE(offsetMs, GetParam());
  EXPECT_LE(offsetMs, GetParam() + queryMs);
  EXPECT_EQ(log[1], recording::SetText(DialogControl::Difference, DifferenceText(offsetMs)));

  // One request, logged with the time the client got.
  const std::string reference = log[0].detail.substr(0, log[0].detail.find(' '));
  const std::vector<std::string> lines = service.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("127.0.0.1:", 0), 0u) << lines[0];
  const std::string rest = " GET /api/public/trading-view/time 200 " + reference;
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), rest.size())), rest) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Offsets, MeasuredOffsetTest,
                         testing::Values(EpochMs{0}, EpochMs{4321}, EpochMs{-4321}, EpochMs{86'400'000}));

// ---- The answer on the wire ----

TEST(ServiceAnswerTest, IsAPlainUncachedDecimalWithItsLength) {
  RunningService service;
  httplib::Client client(service.Url(), "", "");
  // Asking for compression changes nothing: the answer is never compressed.
  const httplib::Result result =
      client.Get(TIME_SERVICE_PATH, {{"Accept-Encoding", "gzip, deflate, br"}, {"Range", "bytes=0-3"}});
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(AllDigits(result->body)) << result->body;
  EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(result->body.size()));
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  EXPECT_FALSE(result->has_header("Content-Encoding"));
  EXPECT_FALSE(result->has_header("Transfer-Encoding"));
  EXPECT_FALSE(result->has_header("Content-Range"));
}

TEST(ServiceAnswerTest, KeepAliveEndsAfterItsRequestCount) {
  TimeServerOptions options;
  options.keepAliveMaxRequests = 3;
  RunningService service(options);
  httplib::Client client(service.Url(), "", "");
  client.set_keep_alive(true);
  std::vector<std::string> connection;
  for (int i = 0; i < 3; ++i) {
    const httplib::Result result = client.Get(TIME_SERVICE_PATH);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    connection.push_back(result->get_header_value("Connection"));
    if (i < 2) {
      EXPECT_EQ(result->get_header_value("Keep-Alive"), "timeout=5, max=3");
    }
  }
  EXPECT_EQ(connection, (std::vector<std::string>{"", "", "close"}));
}

TEST(ServiceAnswerTest, ListensOnIpv6TooByDefault) {
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  const bool ipv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  if (probe >= 0) close(probe);
  if (!ipv6) GTEST_SKIP() << "no IPv6 loopback here";

  RunningService service;
  httplib::SSLClient client("::1", service.Port());
  client.enable_server_certificate_verification(false);  // the certificate names localhost, not ::1
  const httplib::Result result = client.Get(TIME_SERVICE_PATH);
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  ASSERT_EQ(service.Lines().size(), 1u);
  EXPECT_EQ(service.Lines()[0].rfind("[::1]:", 0), 0u) << service.Lines()[0];
}

// ---- Everything else is not found ----

struct OtherRequest {
  const char* name;
  const char* method;
  const char* path;
};

void PrintTo(const OtherRequest& r, std::ostream* os) { *os << r.name; }

class NotFoundTest : public testing::TestWithParam<OtherRequest> {};

TEST_P(NotFoundTest, Answers404WithoutATime) {
  RunningService service;
  httplib::Client client(service.Url(), "", "");
  httplib::Request request;
  request.method = GetParam().method;
  request.path = GetParam().path;
  const httplib::Result result = client.send(request);
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->body, "");
  ASSERT_EQ(service.Lines().size(), 1u);
  const std::string line = service.Lines()[0];
  const std::string expected = " " + std::string(GetParam().method) + " ";
  EXPECT_NE(line.find(expected), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 6), " 404 -") << line;
}

INSTANTIATE_TEST_SUITE_P(Requests, NotFoundTest,
                         testing::Values(OtherRequest{"Root", "GET", "/"},
                                         OtherRequest{"TrailingSlash", "GET", "/api/public/trading-view/time/"},
                                         OtherRequest{"OtherCase", "GET", "/api/public/trading-view/TIME"},
                                         OtherRequest{"Parent", "GET", "/api/public/trading-view"},
                                         OtherRequest{"DotSegments", "GET", "/api/public/x/../trading-view/time"},
                                         OtherRequest{"Head", "HEAD", "/api/public/trading-view/time"},
                                         OtherRequest{"Post", "POST", "/api/public/trading-view/time"},
                                         OtherRequest{"Put", "PUT", "/api/public/trading-view/time"},
                                         OtherRequest{"Delete", "DELETE", "/api/public/trading-view/time"},
                                         OtherRequest{"Options", "OPTIONS", "/api/public/trading-view/time"},
                                         OtherRequest{"Patch", "PATCH", "/api/public/trading-view/time"}));

// ---- Bounds ----

// A TCP connection that never starts its TLS handshake.
int ConnectIdle(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the server has closed `fd` within `timeout` (end of stream or reset).
bool ClosedByServer(int fd, std::chrono::milliseconds timeout) {
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte;
  return recv(fd, &byte, 1, 0) <= 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

TEST(ServiceBoundsTest, ConnectionsBeyondTheWaitingLimitAreClosedAtOnce) {
  TimeServerOptions options;
  options.threads = 1;
  options.maxWaiting = 1;
  RunningService service(options);

  // One connection holds the thread (its handshake waits up to the read
  // timeout), one waits for it; the next ones are refused.
  const int held = ConnectIdle(service.Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // taken by the thread
  const int waiting = ConnectIdle(service.Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // queued
  std::vector<int> refused;
  for (int i = 0; i < 3; ++i) refused.push_back(ConnectIdle(service.Port()));
  ASSERT_GE(held, 0);
  ASSERT_GE(waiting, 0);
  for (const int fd : refused) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ClosedByServer(fd, std::chrono::milliseconds(2000))) << "a connection beyond the limit was kept";
    close(fd);
  }
  EXPECT_FALSE(ClosedByServer(waiting, std::chrono::milliseconds(300))) << "the waiting connection was dropped";

  // Once they are gone (and the thread has taken the waiting one off the
  // queue), a client is served again.
  close(held);
  close(waiting);
  EpochMs time = -1;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       time <= 0 && std::chrono::steady_clock::now() < deadline;) {
    httplib::Client client(service.Url(), "", "");
    time = FetchServerTimeMs(client);
    if (time <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(time, 0) << "no time within 10 s of the connections' end";
}

// ---- The log line ----

struct LogCase {
  const char* name;
  const char* address;
  const char* method;
  std::string path;
  int status;
  const char* served;
  const char* expected;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class RequestLogLineTest : public testing::TestWithParam<LogCase> {};

TEST_P(RequestLogLineTest, IsOneReadableLine) {
  const LogCase& c = GetParam();
  EXPECT_EQ(RequestLogLine(c.address, 40000, c.method, c.path, c.status, c.served), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RequestLogLineTest,
    testing::Values(LogCase{"Time", "127.0.0.1", "GET", "/api/public/trading-view/time", 200, "1623761107999",
                            "127.0.0.1:40000 GET /api/public/trading-view/time 200 1623761107999"},
                    LogCase{"NotFound", "127.0.0.1", "POST", "/", 404, "", "127.0.0.1:40000 POST / 404 -"},
                    LogCase{"Ipv6InBrackets", "::1", "GET", "/", 404, "", "[::1]:40000 GET / 404 -"},
                    LogCase{"MappedIpv4AsIpv4", "::ffff:127.0.0.1", "GET", "/", 404, "", "127.0.0.1:40000 GET / 404 -"},
                    LogCase{"UnreadRequest", "127.0.0.1", "", "", 400, "", "127.0.0.1:40000 - - 400 -"},
                    LogCase{"ControlBytesEscaped", "127.0.0.1", "GET", std::string("/a\nb c\\\0\xff", 9), 404, "",
                            "127.0.0.1:40000 GET /a\\x0Ab\\x20c\\x5C\\x00\\xFF 404 -"}));

}  // namespace
