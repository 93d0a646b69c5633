/*
 * Ignores SIGPIPE process-wide, so writes to a broken connection fail instead of ending the
 * process.
 */
#include "process_setup.h"

#include <csignal>

void platform::IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }
