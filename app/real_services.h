#pragma once

// What both windows use for real, made in one place (the tests give the
// dialogs their own): the time service's client, the query on it, and the
// platform of the clock update.

#include <functional>
#include <memory>

#include "clock_update.h"
#include "epoch_ms.h"
#include "measurement.h"

namespace httplib {
class Client;
}

// A client for TIME_SERVICE_BASE, with no client certificate or key.
std::shared_ptr<httplib::Client> MakeTimeServiceClient();

// FetchServerTimeMs on `client`, with the moment the service stamped its
// answer; the function shares ownership of the client, so a query still
// running when the dialog is gone uses a live client.
TimeQuery TimeQueryOn(std::shared_ptr<httplib::Client> client);

// The real clocks, rights, interpreter, date format and pause of the platform.
ClockUpdatePlatform RealClockUpdatePlatform();
