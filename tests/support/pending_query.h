#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "epoch_ms.h"

// A time query that blocks the worker until the test answers it.
struct PendingQuery {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  std::optional<EpochMs> answer;

  // Worker side: the query. Returns the test's answer.
  EpochMs Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [this] { return answer.has_value(); });
    return *answer;
  }
  bool Started() {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
  }
  void WaitUntilStarted() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return started; });
  }
  void Answer(EpochMs value) {
    std::lock_guard<std::mutex> lock(mutex);
    answer = value;
    changed.notify_all();
  }
};
