#pragma once

#include <memory>

namespace httplib {
class Client;
}

// A client for TIME_SERVICE_BASE with no client certificate or key. Made here,
// so that the window code never compiles the HTTP library itself.
std::shared_ptr<httplib::Client> MakeTimeServiceClient();
