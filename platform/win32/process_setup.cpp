#include "process_setup.h"

// Windows has no SIGPIPE: a broken connection fails the call that writes to it.
void platform::IgnoreSigpipe() {}
