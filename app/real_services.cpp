/*
 * Makes the time service's client on a detached thread and wraps queries on it as TimeQuery
 * functions. The pending client is a shared future: WaitForClient blocks on it, and each query of
 * the PendingClient overload calls get() (waiting if needed), then runs the overload on the ready
 * client, which calls QueryServerTime, reports failures and passes back the stamp.
 */
#include "real_services.h"

#include <httplib.h>

#include <future>
#include <string>
#include <thread>

#include "time_service.h"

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
    // A negative stamp leaves the caller's stampedAt as it was.
    if (result.stampedAt >= 0) stampedAt = result.stampedAt;
    return result.time;
  };
}
