#pragma once

namespace platform {

// Process set-up for every program that uses the HTTPS client: a TLS
// connection that breaks while it is written to must fail the call, not end
// the process (SIGPIPE ignored; nothing to do on Windows). Call at start-up.
void IgnoreSigpipe();

}  // namespace platform
