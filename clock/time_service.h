#pragma once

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
// was obtained (any transport or TLS failure, a status other than 200, a
// compressed answer, or a body that does not start with a 64-bit decimal number).
EpochMs FetchServerTimeMs(httplib::Client& client);
