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

std::function<EpochMs()> TimeQueryOn(PendingClient client, DiagnosticSink report) {
  return [client = std::move(client), report = std::move(report)] { return TimeQueryOn(client.get(), report)(); };
}

std::function<EpochMs()> TimeQueryOn(std::shared_ptr<httplib::Client> client, DiagnosticSink report) {
  return [client = std::move(client), report = std::move(report)] {
    const TimeQueryResult result = QueryServerTime(*client);
    if (result.time <= 0 && report) report(FailureLine(result.reason));
    return result.time;
  };
}

ClockUpdatePlatform RealClockUpdatePlatform() {
  ClockUpdatePlatform real;
  real.authorize = platform::AuthorizeCommands;
  real.monotonicNow = MonotonicMs;
  real.format = platform::InterpreterTimeText;
  real.dateFormat = platform::InterpreterDateFormat;
  real.system = [](const std::string& commandLine) { return platform::system(commandLine); };
  real.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return real;
}
