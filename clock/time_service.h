#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "epoch_ms.h"
#include "service_host.h"

namespace httplib {
class Client;
}

// The maker's time service: scheme and host, no port, no path.
inline constexpr const char* TIME_SERVICE_BASE = "https://" TEMPOVAR_SERVICE_HOST;
inline constexpr const char* TIME_SERVICE_PATH = "/api/public/trading-view/time";

// One GET of TIME_SERVICE_PATH through `client` (made from TIME_SERVICE_BASE).
// Blocks for the whole exchange. Gives the service's time, or -1 when no time
// was obtained (any transport or TLS failure, an answer that is malformed or
// cut short, a status other than 200, a compressed answer, or a body that
// does not start with a 64-bit decimal number). Only the body's first 64 KiB
// are kept (the rest is read to its end and dropped): a number that runs past
// them gives -1.
EpochMs FetchServerTimeMs(httplib::Client& client);

// What one query gave: `time` as FetchServerTimeMs gives it, and `reason`,
// one line saying why no time after 1970 came (empty exactly when `time` is
// positive): the library's error with its cause, the certificate check's
// result, the status, the framing rule that the answer broke, or the body.
struct TimeQueryResult {
  EpochMs time = -1;
  std::string reason;
  // With a time: the moment (MonotonicMs) at which the service most likely
  // stamped its answer, the middle of the request's round trip on the
  // connection that carried it (the request handed to the connection, the
  // answer's status line read); -1 where that was not seen.
  std::int64_t stampedAt = -1;
};

// FetchServerTimeMs, keeping the reason.
TimeQueryResult QueryServerTime(httplib::Client& client);

// The line that tells a failure's reason to whoever reads the program's
// diagnostics: "tempovar: " + the service's URL + ": " + reason, no line end.
std::string FailureLine(std::string_view reason);

// The service's body as EpochMs (ms since 1970, any sign): the text up to its
// first NUL, leading white space, an optional sign and at least one decimal
// digit; what follows the digits is ignored. -1 when there are no digits or
// the number does not fit 64 bits. Never depends on the process locale.
EpochMs ParseTimeBody(std::string_view body);
