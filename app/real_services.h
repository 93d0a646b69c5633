#pragma once

// What both windows use for real, made in one place (the tests give the
// dialogs their own): the time service's client, the query on it, and the
// platform of the clock update.

#include <functional>
#include <memory>
#include <string_view>

#include "clock_update.h"
#include "diagnostics.h"
#include "epoch_ms.h"

namespace httplib {
class Client;
}

// A client for TIME_SERVICE_BASE, with no client certificate or key.
std::shared_ptr<httplib::Client> MakeTimeServiceClient();

// Receives each diagnostic line (UTF-8, without its line end).
using DiagnosticSink = std::function<void(std::string_view line)>;

// FetchServerTimeMs on `client`; the function shares ownership of the client,
// so a query still running when the dialog is gone uses a live client. Each
// query that gives no time after 1970 hands `report` its FailureLine; a time
// writes nothing.
std::function<EpochMs()> TimeQueryOn(std::shared_ptr<httplib::Client> client,
                                     DiagnosticSink report = platform::WriteDiagnostic);

// The real clocks, rights, interpreter, date format and pause of the platform.
ClockUpdatePlatform RealClockUpdatePlatform();
