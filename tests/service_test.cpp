// tempovar-service's server in this process, on loopback, against the
// program's own client (FetchServerTimeMs and the offset measurement),
// cpp-httplib's client for the rest of the wire, and raw TCP and TLS clients
// for what no well-behaved client sends.
#include "time_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timex.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock_state.h"
#include "measurement.h"
#include "process_limits.h"
#include "request.h"
#include "support/raw_client.h"
#include "support/recording_dialog.h"
#include "time_service.h"
#include "time_text.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The environment variable TEMPOVAR_TEST_CERTS names the certificate directory when it is set;
// otherwise "certs" is used, which is resolved against the working directory the tests run in.
std::string CertDir() {
  const char* dir = std::getenv("TEMPOVAR_TEST_CERTS");
  return dir != nullptr ? dir : "certs";
}

// A clock state as the kernel would report it.
ClockState KernelSays(int kernelState, int status, long long maxErrorUs) {
  ClockState state;
  state.readable = true;
  state.kernelState = kernelState;
  state.status = status;
  state.maxErrorUs = maxErrorUs;
  // The estimated error is a quarter of the maximum. For example, 250'000 us gives the 62'500 us
  // that the WithinTheBound reason expects to see spelled out.
  state.estErrorUs = maxErrorUs / 4;
  state.source = "test";
  return state;
}

// Options of a test's server: each log line handed on at once, and a clock
// that a daemon keeps synchronised (this machine's may not be).
TimeServerOptions TestOptions() {
  TimeServerOptions options;
  // A zero interval makes the sink receive each line as soon as it is written. The stop test
  // instead sets ten seconds, so that only Stop hands the line on.
  options.logInterval = milliseconds(0);
  // Every test server reads this fixed state unless the test replaces it: TIME_OK with STA_PLL and
  // a 20'000 us maximum error. This keeps the verdict independent of the machine's kernel; only
  // AnswersAgreeWithThisMachinesKernel reads the kernel.
  options.readClockState = [] { return KernelSays(TIME_OK, STA_PLL, 20'000); };
  return options;
}

// The server on a free port, serving on a thread of its own until the end of
// the test; every log line is kept (each whole, checked), the answers' apart
// from those about the clock.
class RunningService {
 public:
  // The certificate, key and port from the caller's options are overwritten. Port 0 lets the
  // system pick a free port, which Port() then reads back from the server.
  explicit RunningService(TimeServerOptions options = TestOptions()) {
    options.certFile = CertDir() + "/good.crt";
    options.keyFile = CertDir() + "/good.key";
    options.port = 0;
    // The sink runs on the server's threads while the test thread reads the vectors, so every
    // access goes through mutex_. Each call must end in a newline. Any text after the last newline
    // would be dropped, because the loop below only takes pieces that end in '\n'.
    server_ = std::make_unique<TimeServer>(options, [this](std::string_view lines) {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(lines.back(), '\n') << "not whole lines: " << lines;
      // `at` starts each piece and `end` is its newline. After each piece the search resumes one
      // past that newline, so "a\nb\n" yields "a" and then "b".
      for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string_view::npos; at = end + 1) {
        const std::string_view line = lines.substr(at, end - at);
        // Eighteen is the length of "tempovar-service: ". Lines with that prefix report the
        // clock's verdict and go to clock_; every other line is a request line.
        if (line.substr(0, 18) == "tempovar-service: ") {
          clock_.emplace_back(line);
          continue;
        }
        lines_.emplace_back(line);
        // handed_ grows together with lines_, so the i-th time point belongs to the i-th request
        // line. Clock lines get no time point.
        handed_.push_back(Clock::now());
      }
    });
    // The thread is started only after server_ exists, because the lambda dereferences it. Serve()
    // blocks on this thread until Stop().
    thread_ = std::thread([this] { server_->Serve(); });
  }
  // A test that has already called Stop() triggers a second server_->Stop() here. The joinable()
  // check keeps the join to a single call.
  ~RunningService() { Stop(); }

  // Stops the server and waits for Serve() to return.
  void Stop() {
    // The server is told to stop before the join, because the join waits for Serve() to return.
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  int Port() const { return server_->Port(); }
  // The URL says localhost rather than an address because the test certificate names localhost.
  std::string Url() const { return "https://localhost:" + std::to_string(Port()); }
  // A copy is returned under the lock, so callers can inspect it while the server keeps appending.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines about the clock's state.
  std::vector<std::string> ClockLines() {
    std::lock_guard lock(mutex_);
    return clock_;
  }
  // The lines once there are `count` of them, or after 2 s: a line is
  // written once the answer's write has completed, which the client may see
  // before the server does.
  std::vector<std::string> WaitForLines(std::size_t count) {
    // This polls every 5 ms until `count` lines exist or two seconds have passed. On timeout it
    // returns however many lines there are, so callers assert on the size.
    for (const auto end = Clock::now() + seconds(2); Lines().size() < count && Clock::now() < end;) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return Lines();
  }
  // When each line was handed to the sink.
  std::vector<Clock::time_point> Handed() {
    std::lock_guard lock(mutex_);
    return handed_;
  }

 private:
  std::unique_ptr<TimeServer> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> clock_;
  std::vector<Clock::time_point> handed_;
};

// A TLS client context that verifies nothing.
struct ClientContext {
  // Verification is turned off so the raw clients accept the test certificate whoever signed it.
  // The destructor frees the context, so it lives exactly as long as this object.
  ClientContext() : context(SSL_CTX_new(TLS_client_method())) { SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr); }
  ~ClientContext() { SSL_CTX_free(context); }
  SSL_CTX* context;
};

// This is one complete request for the time path, ending in the empty line. Copies of it are
// concatenated to pipeline requests or to serve as a body.
const std::string kGet = std::string("GET ") + TIME_SERVICE_PATH + " HTTP/1.1\r\nHost: localhost\r\n\r\n";

// The status codes of the answers in `text`, in order.
std::vector<int> Statuses(const std::string& text) {
  std::vector<int> statuses;
  // Each status line's prefix is nine characters, and atoi reads the digits after it, so "HTTP/1.1
  // 404 Not Found" yields 404. Advancing `at` by nine moves the search past the prefix just found.
  for (std::size_t at = 0; (at = text.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
    statuses.push_back(std::atoi(text.c_str() + at + 9));
  }
  return statuses;
}

// The bodies of the 200 answers in `text`, in order.
std::vector<long long> Times(const std::string& text) {
  std::vector<long long> times;
  // For each "200 OK" status line, the body starts after the next blank line, and atoll reads its
  // leading digits. A head with no blank line after it ends the scan. Advancing by one moves the
  // search past the match.
  for (std::size_t at = 0; (at = text.find("200 OK\r\n", at)) != std::string::npos; ++at) {
    const std::size_t body = text.find("\r\n\r\n", at);
    if (body == std::string::npos) break;
    times.push_back(std::atoll(text.c_str() + body + 4));
  }
  return times;
}

// An empty text is not a number here, so an empty body fails the checks that use this.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// ---- The program's own client measures the service's offset ----

class MeasuredOffsetTest : public testing::TestWithParam<EpochMs> {};

TEST_P(MeasuredOffsetTest, MatchesTheServiceOffsetWithinTheQueryTime) {
  TimeServerOptions options = TestOptions();
  // The service shifts the time it serves by this many milliseconds. The measured offset must
  // recover that shift.
  options.offsetMs = GetParam();
  RunningService service(options);
  httplib::Client client(service.Url(), "", "");

  recording::EventLog log;
  recording::RecordingDialog dialog(log);
  const EpochMs before = NowEpochMs();
  // The program's own measurement runs against the live service and writes into a recording dialog
  // instead of a window. The fetch lambda ignores its int64 argument and returns what
  // FetchServerTimeMs reads.
  MeasureOffset(dialog, NowEpochMs, MonotonicMs, [&](std::int64_t&) { return FetchServerTimeMs(client); });
  // queryMs is the wall-clock length of the whole measurement, which bounds how late the service
  // can have stamped its answer.
  const EpochMs queryMs = NowEpochMs() - before;

  // A complete measurement leaves six dialog events. The first stores the offset, and its value is
  // the offset in milliseconds.
  ASSERT_EQ(log.size(), 6u) << "the measurement did not fill the dialog";
  ASSERT_EQ(log[0].what, "StoreOffset");
  const EpochMs offsetMs = log[0].value;
  std::printf("offset served %lld ms, measured %lld ms, query %lld ms\n", static_cast<long long>(GetParam()),
              static_cast<long long>(offsetMs), static_cast<long long>(queryMs));
  // The local clock is read before the query, the service stamps its answer
  // during it: the measured offset exceeds the served one by at most the query.
  EXPECT_GE(offsetMs, GetParam());
  // For example, an offset of 4321 ms and a 15 ms query allow any measured offset from 4321 to
  // 4336 ms.
  EXPECT_LE(offsetMs, GetParam() + queryMs);
  // The second event must put the offset's text into the Difference control, formatted by
  // DifferenceText.
  EXPECT_EQ(log[1], recording::SetText(DialogControl::Difference, DifferenceText(offsetMs)));

  // One request, logged with the time the client got.
  const std::string reference = log[0].detail.substr(0, log[0].detail.find(' '));
  const std::vector<std::string> lines = service.WaitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("127.0.0.1:", 0), 0u) << lines[0];
  const std::string rest = " GET /api/public/trading-view/time 200 " + reference;
  // min() keeps substr in range. For a line shorter than `rest`, the whole line is compared and
  // the check fails instead of throwing.
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), rest.size())), rest) << lines[0];
}

// The offsets cover zero, positive, negative and a full day of 86'400'000 ms.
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
  // The length header matches the body exactly, which also rules out a chunked answer.
  EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(result->body.size()));
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  EXPECT_FALSE(result->has_header("Content-Encoding"));
  EXPECT_FALSE(result->has_header("Transfer-Encoding"));
  EXPECT_FALSE(result->has_header("Content-Range"));
}

TEST(ServiceAnswerTest, RangeIsIgnoredEvenWhenMalformed) {
  RunningService service;
  httplib::Client client(service.Url(), "", "");
  // The ranges include a reversed range, a non-number, another unit, and a start too large for any
  // 64-bit integer. Each must still get the full 200 answer.
  for (const char* range : {"bytes=0-3", "bytes=5-1", "bytes=x", "lines=0-1", "bytes=99999999999999999999-"}) {
    const httplib::Result result = client.Get(TIME_SERVICE_PATH, {{"Range", range}});
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200) << range;
    EXPECT_TRUE(AllDigits(result->body)) << range << ": " << result->body;
  }
}

TEST(ServiceAnswerTest, KeepAliveEndsAfterItsRequestCount) {
  TimeServerOptions options = TestOptions();
  // Three requests are allowed per connection, so the third answer must end it.
  options.keepAliveMaxRequests = 3;
  RunningService service(options);
  httplib::Client client(service.Url(), "", "");
  // With keep-alive on, the three Gets share one connection, which is what the request count
  // limits.
  client.set_keep_alive(true);
  std::vector<std::string> connection;
  for (int i = 0; i < 3; ++i) {
    const httplib::Result result = client.Get(TIME_SERVICE_PATH);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    connection.push_back(result->get_header_value("Connection"));
    if (i < 2) {
      // The first two answers announce the five-second timeout and the limit of three. The third
      // is not checked for this header because it closes the connection.
      EXPECT_EQ(result->get_header_value("Keep-Alive"), "timeout=5, max=3");
    }
  }
  // Only the last answer carries "Connection: close". The first two carry no Connection header at
  // all.
  EXPECT_EQ(connection, (std::vector<std::string>{"", "", "close"}));
}

TEST(ServiceAnswerTest, ListensOnIpv6TooByDefault) {
  // Before the server starts, a probe socket is bound to ::1 on port 0, left zero by
  // value-initialisation. The test is skipped on machines without IPv6 loopback.
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  const bool ipv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  if (probe >= 0) close(probe);
  if (!ipv6) GTEST_SKIP() << "no IPv6 loopback here";

  RunningService service;
  // The IPv6 address is used directly and the port is the service's, so this checks that the
  // default listener also accepts IPv6.
  httplib::SSLClient client("::1", service.Port());
  client.enable_server_certificate_verification(false);  // the certificate names localhost, not ::1
  const httplib::Result result = client.Get(TIME_SERVICE_PATH);
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  ASSERT_EQ(service.WaitForLines(1).size(), 1u);
  // The log writes an IPv6 peer in brackets before its port, unlike an IPv4 peer.
  EXPECT_EQ(service.Lines()[0].rfind("[::1]:", 0), 0u) << service.Lines()[0];
}

// ---- Only a clock that the kernel reports synchronised is served ----

struct TrustCase {
  const char* name;
  ClockState state;
  bool serveUntrusted;
  // When served is false, the time path, the health path and the HEAD of the health path all
  // answer 503.
  bool served;         // the time path answers a time
  // The expected reason is matched against the start of the body. A case that ends in "\n"
  // therefore matches the whole line.
  std::string reason;  // the start of the health's line
};

// GoogleTest prints parameters through PrintTo, so each case appears under its name instead of a
// dump of its fields.
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

// Unlike KernelSays, this sets no readable flag, only a source and a problem. The problem text
// shows up in the reason as "(test: no state here)".
ClockState Unreadable() {
  ClockState state;
  state.source = "test";
  state.problem = "no state here";
  return state;
}

class ClockTrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(ClockTrustTest, TimeAndHealthAnswerTheVerdict) {
  TimeServerOptions options = TestOptions();
  // The case's state is captured by value, so each reading returns the same state for the whole
  // test.
  options.readClockState = [state = GetParam().state] { return state; };
  options.serveUntrustedClock = GetParam().serveUntrusted;
  RunningService service(options);
  httplib::Client client(service.Url(), "", "");
  const httplib::Result time = client.Get(TIME_SERVICE_PATH);
  const httplib::Result health = client.Get(HEALTH_PATH);
  const httplib::Result head = client.Head(HEALTH_PATH);
  ASSERT_TRUE(time && health && head) << "a request failed";
  // One status is expected from all three requests: 200 when the case is served, 503 otherwise.
  const int status = GetParam().served ? 200 : 503;
  std::printf("time %d, health %d: %s", time->status, health->status, health->body.c_str());

  EXPECT_EQ(time->status, status);
  if (GetParam().served) {
    EXPECT_TRUE(AllDigits(time->body)) << time->body;
    EXPECT_FALSE(time->has_header("Retry-After"));
  } else {
    // A refused time request carries the health line as its body, so a client sees why it was
    // refused and gets no number.
    EXPECT_EQ(time->body, health->body) << "a 503 of the time path says why, and no time";
    // A refused time answer asks the client to retry after 30 seconds and must not be cached.
    EXPECT_EQ(time->get_header_value("Retry-After"), "30");
    EXPECT_EQ(time->get_header_value("Cache-Control"), "no-store");
  }
  EXPECT_EQ(health->status, status);
  EXPECT_EQ(health->body.rfind(GetParam().reason, 0), 0u) << health->body;
  // The only newline is the last character, so the health body is exactly one line.
  EXPECT_EQ(health->body.find('\n'), health->body.size() - 1) << "not one line: " << health->body;
  EXPECT_EQ(health->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(head->status, status);
  EXPECT_EQ(head->body, "");
  // HEAD sends no body but announces the length that GET's body has.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(health->body.size()));

  // The verdict is logged once, when the service starts; then the answers.
  const std::vector<std::string> lines = service.WaitForLines(3);
  // This is the reason without its trailing newline, as it appears inside the clock line.
  const std::string reason = health->body.substr(0, health->body.size() - 1);
  // Exactly one clock line is logged, at start. It joins the reason with what the time path will
  // answer.
  EXPECT_EQ(service.ClockLines(), std::vector<std::string>{"tempovar-service: " + reason + "; the time path answers " +
                                                           (GetParam().served ? "the time" : "503")});
  const std::string code = " " + std::to_string(status) + " ";
  // Each request must be logged with its method, its path and the expected status between spaces.
  for (const char* request : {" GET /api/public/trading-view/time", " GET /health", " HEAD /health"}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(request + code) != std::string::npos; }))
        << request << code << "is not logged";
  }
}

// The bound is 2000 ms. 2'000'000 us is exactly 2000.000 ms and is still served, while 2'000'001
// us is 2000.001 ms and is refused. TIME_ERROR is refused even without STA_UNSYNC. The status is
// printed in hex: STA_PLL alone is 0x0001, STA_UNSYNC is 0x0040, and STA_PLL with STA_PPSTIME is
// 0x0005.
INSTANTIATE_TEST_SUITE_P(
    States, ClockTrustTest,
    testing::Values(
        TrustCase{"WithinTheBound", KernelSays(TIME_OK, STA_PLL, 250'000), false, true,
                  "clock synchronised, maximum error 250.000 ms within 2000.000 ms (test: TIME_OK, status 0x0001 "
                  "(STA_PLL), maxerror 250000 us, esterror 62500 us)\n"},
        TrustCase{"AtTheBound", KernelSays(TIME_OK, STA_PLL, 2'000'000), false, true,
                  "clock synchronised, maximum error 2000.000 ms"},
        TrustCase{"LeapSecondAhead", KernelSays(TIME_INS, STA_PLL | STA_INS, 100'000), false, true,
                  "clock synchronised, maximum error 100.000 ms within 2000.000 ms (test: TIME_INS"},
        TrustCase{"PastTheBound", KernelSays(TIME_OK, STA_PLL, 2'000'001), false, false,
                  "clock synchronised but its maximum error 2000.001 ms is over the bound 2000.000 ms (test: TIME_OK"},
        TrustCase{"Unsynchronised", KernelSays(TIME_ERROR, STA_UNSYNC, 16'000'000), false, false,
                  "clock unsynchronised (test: TIME_ERROR, status 0x0040 (STA_UNSYNC), maxerror 16000000 us"},
        TrustCase{"TimeErrorWithoutUnsync", KernelSays(TIME_ERROR, STA_PLL | STA_PPSTIME, 30'000), false, false,
                  "clock in error (TIME_ERROR) (test: TIME_ERROR, status 0x0005 (STA_PLL STA_PPSTIME)"},
        TrustCase{"Unreadable", Unreadable(), false, false, "clock state unreadable (test: no state here)\n"},
        TrustCase{"UnsynchronisedServedWhenAsked", KernelSays(TIME_ERROR, STA_UNSYNC, 16'000'000), true, true,
                  "clock unsynchronised, served anyway (--serve-untrusted-clock) (test: TIME_ERROR"}));

TEST(ClockTrustTest, FollowsTheStateAndLogsEachChangeOnce) {
  std::mutex mutex;
  // The reader lambda returns `current` under `mutex`, and the loop below changes it between
  // steps. The service is declared after both, so it is destroyed first and the reader never
  // outlives them.
  ClockState current = KernelSays(TIME_OK, STA_PLL, 100'000);
  TimeServerOptions options = TestOptions();
  options.readClockState = [&] {
    std::lock_guard lock(mutex);
    return current;
  };
  // The server reads the clock state every 20 ms, so each change shows up well within the three
  // seconds a step may wait.
  options.clockReadInterval = milliseconds(20);
  RunningService service(options);
  httplib::Client client(service.Url(), "", "");

  struct Step {
    const char* name;
    ClockState state;
    int status;
    const char* reason;
  };
  // The first step only enlarges the error within the bound. It changes the reported figure but
  // not the kind of verdict, so it must not be logged.
  const Step steps[] = {
      {"a larger error, still within", KernelSays(TIME_OK, STA_PLL, 300'000), 200,
       "clock synchronised, maximum error 300.000 ms"},
      {"past the bound", KernelSays(TIME_OK, STA_PLL, 2'500'000), 503, "clock synchronised but its maximum error"},
      {"unsynchronised", KernelSays(TIME_ERROR, STA_UNSYNC, 16'000'000), 503, "clock unsynchronised"},
      {"TIME_ERROR alone", KernelSays(TIME_ERROR, STA_PLL | STA_PPSTIME, 30'000), 503, "clock in error"},
      {"unreadable", Unreadable(), 503, "clock state unreadable"},
      {"synchronised again", KernelSays(TIME_OK, STA_PLL, 50'000), 200, "clock synchronised, maximum error 50.000"},
  };
  for (const Step& step : steps) {
    {
      // The lock is released before any request, because the server's clock reader needs the same
      // mutex.
      std::lock_guard lock(mutex);
      current = step.state;
    }
    httplib::Result health = client.Get(HEALTH_PATH);
    // The health path is asked again and again until its body starts with the step's reason or
    // three seconds pass. A failed request is retried as well.
    for (const auto end = Clock::now() + seconds(3);
         (!health || health->body.rfind(step.reason, 0) != 0) && Clock::now() < end;) {
      health = client.Get(HEALTH_PATH);
    }
    ASSERT_TRUE(health) << step.name << ": " << httplib::to_string(health.error());
    std::printf("%s: health %d %s", step.name, health->status, health->body.c_str());
    EXPECT_EQ(health->body.rfind(step.reason, 0), 0u) << step.name << ": not within 3 s: " << health->body;
    EXPECT_EQ(health->status, step.status) << step.name;
    const httplib::Result time = client.Get(TIME_SERVICE_PATH);
    ASSERT_TRUE(time) << httplib::to_string(time.error());
    EXPECT_EQ(time->status, step.status) << step.name;
  }
  // The start and each change of kind; not the larger error within the bound.
  const std::vector<std::string> lines = service.ClockLines();
  const std::vector<std::string> expected = {
      "tempovar-service: clock synchronised, maximum error 100.000 ms",
      "tempovar-service: clock synchronised but its maximum error 2500.000 ms",
      "tempovar-service: clock unsynchronised",
      "tempovar-service: clock in error",
      "tempovar-service: clock state unreadable",
      "tempovar-service: clock synchronised, maximum error 50.000 ms",
  };
  // Each expected line is compared only as a prefix, because the lines go on with the kernel
  // figures.
  ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
}

TEST(ClockTrustTest, AnswersAgreeWithThisMachinesKernel) {
  // This reads the real kernel state and judges it with the default bound, as the service would
  // without --serve-untrusted-clock.
  const ClockState state = ReadKernelClockState();
  ASSERT_TRUE(state.readable) << state.problem;
  const ClockVerdict verdict = JudgeClock(state, TimeServerOptions().maxClockError, false);
  std::printf("this machine's clock: %s\n", verdict.reason.c_str());
  TimeServerOptions options = TestOptions();
  // With no reader set, the service reads the kernel itself.
  options.readClockState = nullptr;  // the kernel's
  RunningService service(options);
  httplib::Client client(service.Url(), "", "");
  const httplib::Result time = client.Get(TIME_SERVICE_PATH);
  const httplib::Result health = client.Get(HEALTH_PATH);
  ASSERT_TRUE(time && health) << "a request failed";
  std::printf("the service answers: time %d, health %d %s", time->status, health->status, health->body.c_str());
  const int status = verdict.served ? 200 : 503;
  EXPECT_EQ(time->status, status);
  EXPECT_EQ(health->status, status);
  // The figures move between readings (the maximum error grows until the
  // next update); the verdict before them does not.
  const std::string said = verdict.reason.substr(0, verdict.reason.find(" (kernel: ") + 10);
  EXPECT_EQ(health->body.rfind(said, 0), 0u) << health->body;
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
  // The request is built by hand so that any method, including HEAD, reaches the path unchanged.
  httplib::Request request;
  request.method = GetParam().method;
  request.path = GetParam().path;
  const httplib::Result result = client.send(request);
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 404);
  // A 404 carries no body, and certainly no time.
  EXPECT_EQ(result->body, "");
  ASSERT_EQ(service.WaitForLines(1).size(), 1u);
  const std::string line = service.Lines()[0];
  const std::string expected = " " + std::string(GetParam().method) + " ";
  EXPECT_NE(line.find(expected), std::string::npos) << line;
  // The line ends in the 404 and a dash, meaning no time was served. The check reads its last six
  // characters.
  EXPECT_EQ(line.substr(line.size() - 6), " 404 -") << line;
}

// Only the exact path and GET are served. The path is not normalised: trailing slashes, other
// case, the parent and dot segments all get 404. HEAD is answered on /health but not on the time
// path, and /health takes no POST and has no subpaths.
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
                                         OtherRequest{"Patch", "PATCH", "/api/public/trading-view/time"},
                                         OtherRequest{"PostHealth", "POST", "/health"},
                                         OtherRequest{"HealthSubpath", "GET", "/health/time"}));

// ---- Pipelining and bodies ----

TEST(ServiceRequestTest, PipelinedRequestsAreAnsweredInOrder) {
  RunningService service;
  ClientContext tls;
  // Raw TLS is used so that several requests can go out in one write, which a well-behaved client
  // does not send.
  raw::TlsClient client(tls.context, service.Port(), seconds(10));
  ASSERT_TRUE(client.Connected());
  const std::string notFound = "GET /other HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Five requests go out in a single write: three time requests, an unknown path, then another
  // time request.
  ASSERT_TRUE(client.Write(kGet + kGet + kGet + notFound + kGet));  // one TLS record
  std::string received;
  // The read waits for five answers or five seconds.
  ASSERT_EQ(client.ReadAnswers(received, 5, seconds(5)), 5) << received;
  EXPECT_EQ(Statuses(received), (std::vector<int>{200, 200, 200, 404, 200})) << received;
  const std::vector<long long> times = Times(received);
  ASSERT_EQ(times.size(), 4u);
  // The four times are non-decreasing, showing the answers come back in the order the requests
  // were sent.
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << received;
  // The connection goes on.
  ASSERT_TRUE(client.Write(kGet));
  // `received` already holds five answers. The count of six takes in the one answer to this new
  // request.
  EXPECT_EQ(client.ReadAnswers(received, 6, seconds(5)), 6);
  // Six request lines are logged, the 404 among them.
  EXPECT_EQ(service.WaitForLines(6).size(), 6u);
}

// A body is read as the body, whatever it looks like: never as a request.
struct BodyCase {
  const char* name;
  bool bodyInItsOwnRecord;
  bool chunked;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ServiceBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(ServiceBodyTest, AGetInABodyGetsNoAnswer) {
  RunningService service;
  ClientContext tls;
  raw::TlsClient client(tls.context, service.Port(), seconds(10));
  ASSERT_TRUE(client.Connected());
  // The body is itself a complete GET for the time path. The server must treat it as data and
  // never answer it.
  const std::string body = kGet;
  std::string head = std::string("POST ") + TIME_SERVICE_PATH + " HTTP/1.1\r\nHost: localhost\r\n";
  std::string sent;
  if (GetParam().chunked) {
    char size[16];
    // The chunk size is written in hex, as chunked encoding requires.
    std::snprintf(size, sizeof size, "%zx", body.size());
    head += "Transfer-Encoding: chunked\r\n\r\n";
    // The body goes out as one chunk, followed by the zero-size last chunk and the blank line that
    // end the body.
    sent = std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  } else {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    sent = body;
  }
  if (GetParam().bodyInItsOwnRecord) {
    ASSERT_TRUE(client.Write(head));
    ASSERT_TRUE(client.Write(sent));
  } else {
    ASSERT_TRUE(client.Write(head + sent));
  }
  std::string received;
  // Up to two answers are awaited for 1.5 s and exactly one must arrive: the 404 for the POST. The
  // embedded GET gets no answer.
  EXPECT_EQ(client.ReadAnswers(received, 2, milliseconds(1500)), 1) << received;
  EXPECT_EQ(Statuses(received), std::vector<int>{404}) << received;
  // No wait is needed here, because the 1.5 s read above has already given the server time to log.
  const std::vector<std::string> lines = service.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" POST /api/public/trading-view/time 404 -"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Bodies, ServiceBodyTest,
                         testing::Values(BodyCase{"SameRecord", false, false}, BodyCase{"OwnRecord", true, false},
                                         BodyCase{"Chunked", false, true}));

// ---- Requests that are refused ----

struct RefusalCase {
  const char* name;
  std::string request;
  int status;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ServiceRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ServiceRefusalTest, AnswersOnceAndCloses) {
  RunningService service;
  ClientContext tls;
  raw::TlsClient client(tls.context, service.Port(), seconds(10));
  ASSERT_TRUE(client.Connected());
  // The result is ignored, because the service may close the connection before the whole write is
  // taken.
  client.Write(GetParam().request + kGet);  // may fail once the service has closed
  std::string received;
  // The service must close the connection after its one answer, so reading until close succeeds.
  EXPECT_TRUE(client.ReadToClose(received)) << "the connection stayed open";
  EXPECT_EQ(Statuses(received), std::vector<int>{GetParam().status}) << received.substr(0, 300);
  // The refusal says it closes, and the kGet sent after it gets no answer.
  EXPECT_NE(received.find("Connection: close\r\n"), std::string::npos) << received.substr(0, 300);
  ASSERT_EQ(service.WaitForLines(1).size(), 1u);
  // A refused request is logged with its status and a dash in place of a time.
  EXPECT_NE(service.Lines()[0].find(" " + std::to_string(GetParam().status) + " -"), std::string::npos)
      << service.Lines()[0];
}

// At 9000 bytes, this filler exceeds what the request-line and header checks accept. That is 9000
// characters counted in the shown cases, not a limit this file states.
const std::string kLong(9000, 'a');
INSTANTIATE_TEST_SUITE_P(
    Requests, ServiceRefusalTest,
    testing::Values(
        RefusalCase{"LongRequestLine", "GET /" + kLong + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        RefusalCase{"LongHeaderLine", "GET / HTTP/1.1\r\nX-Filler: " + kLong + "\r\n\r\n", 431},
        RefusalCase{"ManyHeaderLines",
                    [] {
                      std::string head = "GET / HTTP/1.1\r\n";
                      while (head.size() < 9000) head += "X-Filler: 0123456789\r\n";
                      return head + "\r\n";
                    }(),
                    431},
        RefusalCase{"LongBody", "POST / HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'), 413},
        RefusalCase{"UnknownMethod", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        RefusalCase{"BadVersion", "GET / HTTP/9\r\nHost: x\r\n\r\n", 400},
        RefusalCase{"TwoLengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        RefusalCase{"BareLineFeeds", "GET / HTTP/1.1\nHost: x\n\n", 400}));

// ---- Deadlines ----

// Deadlines a few hundred milliseconds long, so that each case is quick.
TimeServerOptions ShortDeadlines() {
  TimeServerOptions options = TestOptions();
  // The head must be complete within 1000 ms of the connect, and a connection idle after an answer
  // closes after 600 ms.
  options.headTimeout = milliseconds(1000);
  options.idleTimeout = milliseconds(600);
  return options;
}

struct DeadlineCase {
  const char* name;
  // Does what the client does until the server closes; the connection's
  // descriptor is returned through `fd` to be watched.
  void (*client)(int port, SSL_CTX* context, std::atomic<bool>& closed);
  // The window is from 100 ms before this deadline to 1000 ms after it.
  int expectedMs;  // when the server must close it, from the connect
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class ServiceDeadlineTest : public testing::TestWithParam<DeadlineCase> {};

TEST_P(ServiceDeadlineTest, ClosesTheConnectionInTime) {
  RunningService service(ShortDeadlines());
  ClientContext tls;
  // The client function sets this flag once it sees the server close. It stays false if five
  // seconds pass first.
  std::atomic<bool> closed = false;
  const auto start = Clock::now();
  // The client runs on this thread, so the measured time lasts from before the connect until the
  // function returns.
  GetParam().client(service.Port(), tls.context, closed);
  const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  std::printf("%s: closed after %lld ms (deadline %d ms)\n", GetParam().name, static_cast<long long>(ms),
              GetParam().expectedMs);
  EXPECT_TRUE(closed) << "not closed by the server within 5 s";
  // The lower bound catches a server that closes too early. The upper bound allows for scheduling
  // delay and the client's polling.
  EXPECT_GE(ms, GetParam().expectedMs - 100);
  EXPECT_LE(ms, GetParam().expectedMs + 1000);
}

// Sends `bytes` one at a time (one TLS record each when `client` is given),
// every `pause`, until the server closes or 5 s have passed.
void Trickle(int fd, raw::TlsClient* client, const std::string& bytes, milliseconds pause, std::atomic<bool>& closed) {
  // Trickling stops after five seconds whatever happens, leaving `closed` false.
  const auto end = Clock::now() + seconds(5);
  for (std::size_t i = 0; Clock::now() < end; ++i) {
    // The bytes are cycled with a modulo, so `bytes` must not be empty.
    const std::string byte(1, bytes[i % bytes.size()]);
    // On plain TCP, MSG_NOSIGNAL turns a write to a closed socket into a failed send instead of
    // SIGPIPE. A send of one byte returns 1.
    const bool sent = client != nullptr ? client->Write(byte) : send(fd, byte.data(), 1, MSG_NOSIGNAL) == 1;
    // The pause is passed to raw::ClosedByServer as the time it watches the socket. A failed write
    // also counts as closed.
    if (!sent || raw::ClosedByServer(fd, pause)) {
      closed = true;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ServiceDeadlineTest,
    testing::Values(DeadlineCase{"IdleTcp",
                                 [](int port, SSL_CTX*, std::atomic<bool>& closed) {
                                   // The client connects but never starts TLS, which falls under
                                   // the 1000 ms head deadline.
                                   const int fd = raw::Connect(port);
                                   closed = raw::ClosedByServer(fd, seconds(5));
                                   close(fd);
                                 },
                                 1000},
                    DeadlineCase{"HandshakeByteByByte",
                                 [](int port, SSL_CTX*, std::atomic<bool>& closed) {
                                   // Handshake bytes keep arriving, but the handshake never
                                   // completes. Steady trickling must not extend the 1000 ms
                                   // deadline.
                                   const int fd = raw::Connect(port);
                                   // A ClientHello's first bytes, then more of the same.
                                   Trickle(fd, nullptr, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
                                           milliseconds(100), closed);
                                   close(fd);
                                 },
                                 1000},
                    DeadlineCase{"IdleAfterHandshake",
                                 [](int port, SSL_CTX* context, std::atomic<bool>& closed) {
                                   // The handshake completes but no request follows, which is
                                   // still under the head deadline.
                                   raw::TlsClient client(context, port);
                                   closed = raw::ClosedByServer(client.Fd(), seconds(5));
                                 },
                                 1000},
                    DeadlineCase{"RequestByteByByte",
                                 [](int port, SSL_CTX* context, std::atomic<bool>& closed) {
                                   // The head never ends, because no blank line is sent. The
                                   // deadline counts from the connect, not from the last byte.
                                   raw::TlsClient client(context, port);
                                   Trickle(client.Fd(), &client, "GET / HTTP/1.1\r\nX-Slow: " + std::string(100, 'x'),
                                           milliseconds(100), closed);
                                 },
                                 1000},
                    DeadlineCase{"IdleAfterAnAnswer",
                                 [](int port, SSL_CTX* context, std::atomic<bool>& closed) {
                                   // After one full answer, the connection is closed by the 600 ms
                                   // idle deadline instead of the head deadline.
                                   raw::TlsClient client(context, port);
                                   std::string received;
                                   // If the request or its answer fails, the function returns with
                                   // `closed` false and the test fails.
                                   if (!client.Write(kGet) || client.ReadAnswers(received, 1, seconds(2)) != 1) return;
                                   closed = raw::ClosedByServer(client.Fd(), seconds(5));
                                 },
                                 600}));

// ---- Bounds on open connections ----

struct CapCase {
  const char* name;
  std::size_t maxConnections;
  std::size_t maxPerClient;
  std::vector<const char*> open;  // idle connections, oldest first, from these addresses
  const char* newcomer;           // then a client from here asks for the time
  // There is one entry per address in `open`, in the same order.
  std::vector<bool> closed;       // which of the idle ones the server closed for it
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class ServiceCapTest : public testing::TestWithParam<CapCase> {};

TEST_P(ServiceCapTest, ANewClientIsServedAndTheLongestIdleGoes) {
  TimeServerOptions options = TestOptions();
  // Both caps come from the case: the total of connections and the number per client address.
  options.maxConnections = GetParam().maxConnections;
  options.maxPerClient = GetParam().maxPerClient;
  RunningService service(options);
  std::vector<int> idle;
  for (const char* source : GetParam().open) {
    // Plain TCP connections are opened from chosen 127.0.0.x source addresses. This lets one
    // machine appear as several clients.
    idle.push_back(raw::Connect(service.Port(), seconds(10), source));
    ASSERT_GE(idle.back(), 0) << "cannot connect from " << source;
    // A 50 ms pause between connects makes their ages distinct, so "longest idle" picks one of
    // them clearly.
    std::this_thread::sleep_for(milliseconds(50));  // so that the order of waiting is clear
  }

  ClientContext tls;
  // The newcomer connects from the case's address and must complete TLS and get a 200.
  raw::TlsClient client(tls.context, service.Port(), seconds(5), GetParam().newcomer);
  ASSERT_TRUE(client.Connected()) << "the newcomer's handshake failed";
  ASSERT_TRUE(client.Write(kGet));
  std::string received;
  EXPECT_EQ(client.ReadAnswers(received, 1, seconds(2)), 1) << "the newcomer got no answer";
  EXPECT_EQ(Statuses(received), std::vector<int>{200});

  std::vector<bool> closed;
  // Each idle socket is watched for 300 ms to see whether the server closed it to make room.
  for (const int fd : idle) closed.push_back(raw::ClosedByServer(fd, milliseconds(300)));
  EXPECT_EQ(closed, GetParam().closed);
  for (const int fd : idle) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Caps, ServiceCapTest,
    testing::Values(CapCase{"UnderBothCaps", 4, 4, {"127.0.0.1", "127.0.0.2"}, "127.0.0.1", {false, false}},
                    CapCase{"InAll", 3, 3, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, "127.0.0.4", {true, false, false}},
                    CapCase{"PerClient",
                            10,
                            2,
                            {"127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.3"},
                            "127.0.0.2",
                            {false, true, false, false}}));

// ---- Options against the process's limits ----

struct LimitCase {
  const char* name;
  std::size_t threads;
  std::size_t maxConnections;
  std::size_t maxPerClient;
  // The limits are tasks and open files, with -1 meaning unbounded.
  ProcessLimits limits;
  const char* problem;  // the start of the message; "" when it may start
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LimitProblemTest : public testing::TestWithParam<LimitCase> {};

TEST_P(LimitProblemTest, NamesTheOptionAndTheLimit) {
  TimeServerOptions options;
  options.threads = GetParam().threads;
  options.maxConnections = GetParam().maxConnections;
  options.maxPerClient = GetParam().maxPerClient;
  // LimitProblem returns an empty string when the options fit within the limits. Otherwise it
  // returns a message naming the option.
  const std::string problem = LimitProblem(options, GetParam().limits);
  // Only the start of the message is compared. With an empty expectation, the comparison is
  // trivially true, and the next check decides.
  EXPECT_EQ(problem.substr(0, std::string_view(GetParam().problem).size()), GetParam().problem) << problem;
  // A message must appear exactly when one is expected.
  EXPECT_EQ(problem.empty(), *GetParam().problem == '\0') << problem;
}

// With 64 tasks, 62 threads fit, and 63 would need 65 tasks, two more than the threads.
// FilesJustEnough shows that 2 threads and 1024 connections need 1024 + 6 + 16 open files, so 1024
// files are too few. A per-client cap above the total is refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitProblemTest,
    testing::Values(LimitCase{"Unbounded", 64, 100000, 256, {-1, -1}, ""},
                    LimitCase{"TasksJustEnough", 62, 1024, 256, {64, 2048}, ""},
                    LimitCase{"TooManyThreads", 63, 1024, 256, {64, 2048}, "--threads 63 needs 65 tasks"},
                    LimitCase{"FilesJustEnough", 2, 1024, 256, {64, 1024 + 6 + 16}, ""},
                    LimitCase{"TooManyConnections", 2, 1024, 256, {64, 1024}, "--max-connections 1024 with"},
                    LimitCase{"PerClientOverAll", 2, 100, 101, {64, 1024}, "--max-per-client 101"}));

// Without --threads: one per core, as far as the limits leave room (the
// unit's TasksMax=64 and LimitNOFILE=2048 with 1024 connections: 62 threads).
TEST(DefaultThreadsTest, OnePerCoreWithinTheLimits) {
  struct Case {
    unsigned cores;
    ProcessLimits limits;
    std::size_t threads;
  };
  // Zero cores still give one thread. A task limit of 64 caps the count at 62, whatever the core
  // count, and a task limit of 2 leaves one thread. With no limits, there is one thread per core.
  const Case cases[] = {
      {0, {-1, -1}, 1},      {2, {64, 2048}, 2},    {62, {64, 2048}, 62}, {63, {64, 2048}, 62},
      {256, {64, 2048}, 62}, {256, {-1, 1100}, 20}, {256, {-1, -1}, 256}, {8, {2, 2048}, 1},
  };
  TimeServerOptions options;
  options.maxConnections = 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.limits.tasks << " tasks, " << c.limits.openFiles
                                    << " files");
    const std::size_t threads = DefaultThreads(c.cores, options, c.limits);
    EXPECT_EQ(threads, c.threads);
    // For more than one thread, the chosen count must itself pass LimitProblem. `options` keeps
    // the last count between iterations.
    if (c.threads > 1) {
      options.threads = threads;
      EXPECT_EQ(LimitProblem(options, c.limits), "");
    }
  }
}

// ---- Stopping ----

TEST(ServiceStopTest, ClosesIdleConnectionsAtOnceAndHandsOnTheLog) {
  TimeServerOptions options = TestOptions();
  // With a ten-second interval, the one request line stays buffered, so only the stop hands it on.
  options.logInterval = seconds(10);  // only the stop hands the line on
  RunningService service(options);
  httplib::Client client(service.Url(), "", "");
  // A single request goes through the program's own client, so there is exactly one request line
  // to hand on.
  ASSERT_GT(FetchServerTimeMs(client), 0);
  std::vector<int> idle;
  // There are 20 plain TCP connections that never send, plus the TLS one below, for 21 idle
  // connections in all.
  for (int i = 0; i < 20; ++i) idle.push_back(raw::Connect(service.Port()));
  ClientContext tls;
  raw::TlsClient idleTls(tls.context, service.Port());
  ASSERT_TRUE(idleTls.Connected());
  // Nothing has been handed on yet, because the interval has not elapsed.
  EXPECT_TRUE(service.Lines().empty());

  const auto start = Clock::now();
  service.Stop();
  const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  std::printf("stopped after %lld ms with 21 idle connections\n", static_cast<long long>(ms));
  // Stopping must not wait out the idle connections' deadlines.
  EXPECT_LT(ms, 1000);
  // The buffered request line is handed on during the stop.
  EXPECT_EQ(service.Lines().size(), 1u);
  for (const int fd : idle) {
    // Every idle connection must be closed by the server itself, not just left open.
    EXPECT_TRUE(raw::ClosedByServer(fd, milliseconds(100)));
    close(fd);
  }
  EXPECT_TRUE(raw::ClosedByServer(idleTls.Fd(), milliseconds(100)));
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
  // The port is fixed at 40000, so each expected line spells it out.
  EXPECT_EQ(RequestLogLine(c.address, 40000, c.method, c.path, c.status, c.served), c.expected);
}

// An IPv6 peer is written in brackets, and an IPv4-mapped one as plain IPv4. An empty method and
// path each become a dash, as does an empty served time. The path is built with its length, 9, so
// its NUL byte is kept. A space, a backslash, control bytes and bytes over 0x7F are written as \x
// with two uppercase hex digits.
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
