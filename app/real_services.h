#pragma once

// What both windows use for real, made in one place (the tests give the
// dialogs their own): the time service's client, the query on it, and the
// press driver of the platform (press_driver_real.h).

#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "diagnostics.h"
#include "epoch_ms.h"
#include "measurement.h"

namespace httplib {
class Client;
}

// A client for TIME_SERVICE_BASE, with no client certificate or key.
std::shared_ptr<httplib::Client> MakeTimeServiceClient();

// A client being made (MakeTimeServiceClient, then its trusted roots loaded)
// on a thread of its own: nothing of it depends on the window, which is built
// meanwhile. Its first user waits for it.
using PendingClient = std::shared_future<std::shared_ptr<httplib::Client>>;
PendingClient PrepareTimeServiceClient();
// Waits until `client` is made (nothing when it is empty): the measurement's
// step before it reads the clock.
std::function<void()> WaitForClient(PendingClient client);

// Receives each diagnostic line (UTF-8, without its line end).
using DiagnosticSink = std::function<void(std::string_view line)>;

// QueryServerTime on `client`, with the moment the service stamped its
// answer; the function shares ownership of the client,
// so a query still running when the dialog is gone uses a live client. Each
// query that gives no time after 1970 hands `report` its FailureLine; a time
// writes nothing.
TimeQuery TimeQueryOn(std::shared_ptr<httplib::Client> client, DiagnosticSink report = platform::WriteDiagnostic);
// The same, once the pending client is ready (the query waits for it).
TimeQuery TimeQueryOn(PendingClient client, DiagnosticSink report = platform::WriteDiagnostic);
