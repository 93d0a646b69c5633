#pragma once

#include <string>

#include "time_server.h"

// What this process may use: tasks (threads) in its control group, and open
// files. -1 where there is no bound or it cannot be read.
struct ProcessLimits {
  long long tasks = -1;
  long long openFiles = -1;
};

// The limits of this process. Raises its own soft limit on open files to the
// hard one first.
ProcessLimits ReadProcessLimits();

// What the service needs beside the options: its main thread and the one
// that waits for the I/O threads; descriptors of its own (standard streams,
// listening sockets, those of each event loop).
inline constexpr long long EXTRA_TASKS = 2;
inline constexpr long long EXTRA_FILES = 16;
inline constexpr long long FILES_PER_THREAD = 3;

// The I/O threads when --threads is not given: one per core (`cores`, at
// least one), but no more than `limits` leave room for beside `options`'
// connections, so that the default start fits any core count.
std::size_t DefaultThreads(unsigned cores, const TimeServerOptions& options, const ProcessLimits& limits);

// Why `options` cannot be served under `limits`, as one sentence naming the
// option and the limit; empty when they can.
std::string LimitProblem(const TimeServerOptions& options, const ProcessLimits& limits);
