#include "real_services.h"

#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "system.h"
#include "time_service.h"
#include "time_text.h"

std::shared_ptr<httplib::Client> MakeTimeServiceClient() {
  return std::make_shared<httplib::Client>(TIME_SERVICE_BASE, std::string(), std::string());
}

PendingClient PrepareTimeServiceClient() {
  std::packaged_task<std::shared_ptr<httplib::Client>()> make([] {
    std::shared_ptr<httplib::Client> client = MakeTimeServiceClient();
    // Failing here, they fail again on the connection, which says so.
    (void)client->load_certs();
    return client;
  });
  PendingClient client = make.get_future().share();
  std::thread(std::move(make)).detach();
  return client;
}

std::function<void()> WaitForClient(PendingClient client) {
  return [client = std::move(client)] {
    if (client.valid()) client.wait();
  };
}

TimeQuery TimeQueryOn(PendingClient client, DiagnosticSink report) {
  return [client = std::move(client), report = std::move(report)](std::int64_t& stampedAt) {
    return TimeQueryOn(client.get(), report)(stampedAt);
  };
}

TimeQuery TimeQueryOn(std::shared_ptr<httplib::Client> client, DiagnosticSink report) {
  return [client = std::move(client), report = std::move(report)](std::int64_t& stampedAt) {
    const TimeQueryResult result = QueryServerTime(*client);
    if (result.time <= 0 && report) report(FailureLine(result.reason));
    if (result.stampedAt >= 0) stampedAt = result.stampedAt;
    return result.time;
  };
}

ClockUpdatePlatform RealClockUpdatePlatform() {
  ClockUpdatePlatform real;
  // Decided again at the start of each press, then kept for all of it.
  auto route = std::make_shared<platform::CommandRoute>(platform::DecideRoute());
  real.beginPress = [route] { *route = platform::DecideRoute(); };
  real.authorize = [route](std::stop_token stop) { return platform::AuthorizeCommands(*route, std::move(stop)); };
  real.monotonicNow = MonotonicMs;
  real.format = [route](EpochMs instant, const std::string& pattern) {
    return platform::InterpreterTimeText(*route, instant, pattern);
  };
  real.dateFormat = platform::InterpreterDateFormat;
  real.lastTwoDigitYear = platform::InterpreterLastTwoDigitYear;
  real.system = [route](const std::string& commandLine) { return platform::system(*route, commandLine); };
  real.systemStarted = [route](const std::string& commandLine, std::int64_t& startedAt) {
    return platform::system(*route, commandLine, &startedAt);
  };
#ifdef _WIN32
  real.systemAt = [route](const std::string& commandLine, std::int64_t releaseAt, std::int64_t& startup) {
    return platform::systemAt(*route, commandLine, releaseAt, startup);
  };
#endif
  real.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  real.waitUntil = SleepUntilMonotonic;
  return real;
}
