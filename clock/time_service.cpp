#include "time_service.h"

#include <httplib.h>

EpochMs FetchServerTimeMs(httplib::Client& client) {
  (void)client;
  return -1;  // TODO
}
