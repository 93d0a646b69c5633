/*
 * Builds the time service's shared HTTP client with empty certificate and key.
 */
#include "time_service_client.h"

#include <httplib.h>

#include "time_service.h"

std::shared_ptr<httplib::Client> MakeTimeServiceClient() {
  return std::make_shared<httplib::Client>(TIME_SERVICE_BASE, std::string(), std::string());
}
