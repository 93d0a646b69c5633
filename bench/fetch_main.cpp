// bench_fetch: one FetchServerTimeMs against the time service, as a whole
// process, to be timed from outside. Prints the service's time (ms since
// 1970) and exits 0 when it got one, 1 otherwise. Trusts what SSL_CERT_FILE names.
#include <httplib.h>

#include <cstdio>

#include "process_setup.h"
#include "time_service.h"

int main() {
  platform::IgnoreSigpipe();
  httplib::Client client(TIME_SERVICE_BASE, "", "");
  const EpochMs serverMs = FetchServerTimeMs(client);
  std::printf("%lld\n", static_cast<long long>(serverMs));
  return serverMs > 0 ? 0 : 1;
}
