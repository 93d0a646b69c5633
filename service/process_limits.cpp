/*
 * Reads what this process may use and fits the server's options to it. TasksAllowed takes the
 * cgroup v2 line and any v1 pids line of /proc/self/cgroup, and TasksAllowedIn climbs each from
 * its group to the root, keeping the least room left. ReadProcessLimits adds the open-file limit
 * after raising it. DefaultThreads and LimitProblem then size and check thread and connection
 * counts against these, where -1 means unbounded or unreadable.
 */
#include "process_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// A number from a control group file ("max" for none): -1 when missing.
long long ReadCount(const std::string& path) {
  std::ifstream in(path);
  long long value = -1;
  // A missing file and the word "max" both fail the extraction, so either gives -1.
  if (!(in >> value)) return -1;
  return value;
}

// The fewest tasks that may still start in a control group at `base` +
// `group` or any group above it (pids.max less pids.current), counting this
// one; -1 when nothing bounds them.
long long TasksAllowedIn(const std::string& base, std::string group) {
  long long allowed = -1;
  for (;;) {
    // The root group "/" is the mount point itself, not base plus a slash.
    const std::string dir = base + (group == "/" ? std::string() : group);
    const long long max = ReadCount(dir + "/pids.max");
    const long long current = ReadCount(dir + "/pids.current");
    // Counts only where both files read, and the tightest level wins: pids.max 100 with 40 current
    // gives 61, then a parent at 50 with 45 current gives 6, which replaces it.
    if (max >= 0 && current >= 0 && (allowed < 0 || max - current + 1 < allowed)) allowed = max - current + 1;
    if (group.empty() || group == "/") return allowed;
    const auto slash = group.rfind('/');
    // Steps one level up, "/a/b" to "/a" to "/"; the next pass reads the root and returns.
    group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
  }
}

// The same for this process, in the unified hierarchy (cgroup v2) and in the
// pids hierarchy of cgroup v1, whichever bounds it.
long long TasksAllowed() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  long long allowed = -1;
  while (std::getline(cgroups, line)) {
    std::string base;
    if (line.rfind("0::", 0) == 0) {
      // A cgroup.controllers file at /sys/fs/cgroup means the unified hierarchy is mounted there;
      // otherwise it is read under unified.
      base = std::ifstream("/sys/fs/cgroup/cgroup.controllers") ? "/sys/fs/cgroup" : "/sys/fs/cgroup/unified";
    } else if (line.find(":pids:") != std::string::npos) {
      base = "/sys/fs/cgroup/pids";
    } else {
      continue;
    }
    // The group is what follows the second colon, e.g. "/a/b" from "4:pids:/a/b".
    const long long here = TasksAllowedIn(base, line.substr(line.find(':', line.find(':') + 1) + 1));
    if (here >= 0 && (allowed < 0 || here < allowed)) allowed = here;
  }
  return allowed;
}

}  // namespace

ProcessLimits ReadProcessLimits() {
  ProcessLimits limits;
  limits.tasks = TasksAllowed();
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max;
      // If raising fails, the old soft limit stays the one reported.
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    if (files.rlim_cur != RLIM_INFINITY) limits.openFiles = static_cast<long long>(files.rlim_cur);
  }
  return limits;
}

std::size_t DefaultThreads(unsigned cores, const TimeServerOptions& options, const ProcessLimits& limits) {
  long long threads = std::max(1u, cores);
  if (limits.tasks >= 0) threads = std::min(threads, limits.tasks - EXTRA_TASKS);
  if (limits.openFiles >= 0) {
    const long long files = limits.openFiles - static_cast<long long>(options.maxConnections) - EXTRA_FILES;
    // E.g. 1024 files and 500 connections leave (1024 - 500 - 16) / 3 = 169 threads at most; a
    // negative room still ends as one thread below.
    threads = std::min(threads, files / FILES_PER_THREAD);
  }
  return static_cast<std::size_t>(std::max(1LL, threads));
}

std::string LimitProblem(const TimeServerOptions& options, const ProcessLimits& limits) {
  const auto threads = static_cast<long long>(options.threads);
  const long long tasks = threads + EXTRA_TASKS;
  if (limits.tasks >= 0 && tasks > limits.tasks) {
    return "--threads " + std::to_string(threads) + " needs " + std::to_string(tasks) + " tasks, but only " +
           std::to_string(limits.tasks) + " may start here (TasksMax= of the unit, or pids.max of its control group)";
  }
  // E.g. 1000 connections and 4 threads need 1000 + 12 + 16 = 1028 files, more than a limit of
  // 1024.
  const long long files = static_cast<long long>(options.maxConnections) + FILES_PER_THREAD * threads + EXTRA_FILES;
  if (limits.openFiles >= 0 && files > limits.openFiles) {
    return "--max-connections " + std::to_string(options.maxConnections) + " with --threads " +
           std::to_string(threads) + " needs " + std::to_string(files) + " open files, but only " +
           std::to_string(limits.openFiles) + " are allowed (LimitNOFILE= of the unit, or ulimit -n)";
  }
  if (options.maxPerClient > options.maxConnections) {
    return "--max-per-client " + std::to_string(options.maxPerClient) + " is more than --max-connections " +
           std::to_string(options.maxConnections);
  }
  return {};
}
