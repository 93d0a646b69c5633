#pragma once

#include <cstdint>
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

// As FetchServerTimeMs, and, when a time was obtained, sets `stampedAt` to the
// moment (MonotonicMs) at which the service most likely stamped its answer:
// the middle of the request's round trip on the connection that carried it,
// from the request handed to the connection to the answer's status line read.
EpochMs FetchServerTimeMs(httplib::Client& client, std::int64_t& stampedAt);

// The service's body as EpochMs (ms since 1970, any sign): the text up to its
// first NUL, leading white space, an optional sign and at least one decimal
// digit; what follows the digits is ignored. -1 when there are no digits or
// the number does not fit 64 bits. Never depends on the process locale.
EpochMs ParseTimeBody(std::string_view body);
