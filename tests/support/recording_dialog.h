#pragma once

// A recording stand-in for the dialog and for the clock, the time service, the
// command runner and the pause. Every call lands, in order, in one shared
// event list, so a test can assert the exact sequence of what happened.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dialog_ops.h"
#include "epoch_ms.h"

namespace recording {

struct Event {
  std::string what;        // the operation: "now", "fetch", "StoreOffset", ...
  std::string detail;      // control, icon or command line
  std::u16string text;     // a wide text handed to the dialog
  std::int64_t value = 0;  // a number handed over or returned

  bool operator==(const Event&) const = default;
};

inline Event Now(EpochMs returned) { return {"now", "", u"", returned}; }
inline Event Monotonic(std::int64_t returned) { return {"monotonic", "", u"", returned}; }
inline Event Authorize(bool granted) { return {"authorize", granted ? "granted" : "refused", u"", 0}; }
inline Event Fetch(EpochMs returned) { return {"fetch", "", u"", returned}; }
inline Event StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) {
  return {"StoreOffset", std::to_string(anchor.referenceMs) + " at " + std::to_string(anchor.monotonicMs), u"",
          offsetMs};
}
inline Event EnableApply() { return {"EnableApply", "", u"", 0}; }
inline Event EndDialog(int result) { return {"EndDialog", "", u"", result}; }
inline Event OnOK() { return {"OnOK", "", u"", 0}; }
inline Event System(const std::string& commandLine) { return {"system", commandLine, u"", 0}; }
inline Event Sleep(int ms) { return {"sleep", "", u"", ms}; }
inline Event Wait(std::int64_t untilMonotonic) { return {"wait until", "", u"", untilMonotonic}; }
inline Event Serving() { return {"serving", "", u"", 0}; }

inline const char* ControlName(DialogControl control) {
  switch (control) {
    case DialogControl::Apply:
      return "Apply";
    case DialogControl::SystemTime:
      return "SystemTime";
    case DialogControl::WorldTime:
      return "WorldTime";
    case DialogControl::Difference:
      return "Difference";
  }
  return "?";
}

inline Event SetText(DialogControl control, const std::u16string& text) {
  return {"SetControlText", ControlName(control), text, 0};
}

inline Event Box(const std::u16string& text, MessageIcon icon) {
  return {"MessageBox", icon == MessageIcon::Error ? "Error" : "Information", text, 0};
}

// ASCII as is, everything else as \uXXXX, so failures are readable in any terminal.
inline std::string Escape(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
      out += buffer;
    }
  }
  return out;
}

// Lets GoogleTest print events in failure messages.
inline void PrintTo(const Event& e, std::ostream* os) {
  *os << e.what;
  if (!e.detail.empty()) *os << " [" << e.detail << "]";
  if (!e.text.empty()) *os << " \"" << Escape(e.text) << "\"";
  if (e.value != 0) *os << " " << e.value;
}

using EventLog = std::vector<Event>;

// The dialog: records every call and does nothing else.
class RecordingDialog : public DialogOps {
 public:
  explicit RecordingDialog(EventLog& log) : log_(log) {}

  void StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) override {
    log_.push_back(recording::StoreOffset(offsetMs, anchor));
  }
  void SetControlText(DialogControl control, const std::u16string& text) override {
    log_.push_back(SetText(control, text));
  }
  void EnableApply() override { log_.push_back(recording::EnableApply()); }
  void ShowMessageBox(const std::u16string& text, MessageIcon icon) override { log_.push_back(Box(text, icon)); }
  void EndDialog(int result) override { log_.push_back(recording::EndDialog(result)); }
  void OnOK() override { log_.push_back(recording::OnOK()); }
  // The window serving is recorded; the work runs at once, never stopped.
  bool WaitServingWindow(const std::function<bool(std::stop_token)>& work) override {
    log_.push_back(Serving());
    return work(std::stop_token());
  }

 private:
  EventLog& log_;
};

// The computer's clock (EpochMs) and the monotonic clock beside it. Reading
// either is recorded; the other fakes move time forward to stand for what
// their work takes. Stepping the computer's clock leaves the monotonic one.
class FakeClock {
 public:
  FakeClock(EventLog& log, EpochMs start, std::int64_t monotonicStart = 5'000'000)
      : log_(log), nowMs_(start), monotonicMs_(monotonicStart) {}

  EpochMs Read() {
    log_.push_back(Now(nowMs_));
    return nowMs_;
  }
  std::int64_t ReadMonotonic() {
    log_.push_back(Monotonic(monotonicMs_));
    return monotonicMs_;
  }
  // Time passes (also while suspended): both clocks move. Wraps at the ends
  // of EpochMs, so a clock parked at an extreme stays defined.
  void Advance(std::int64_t ms) {
    nowMs_ = Wrapped(nowMs_, ms);
    monotonicMs_ += ms;
  }
  // Somebody sets the computer's clock.
  void Step(std::int64_t ms) { nowMs_ = Wrapped(nowMs_, ms); }
  void Set(EpochMs ms) { nowMs_ = ms; }
  EpochMs Peek() const { return nowMs_; }
  std::int64_t PeekMonotonic() const { return monotonicMs_; }

 private:
  static EpochMs Wrapped(EpochMs from, std::int64_t by) {
    return static_cast<EpochMs>(static_cast<std::uint64_t>(from) + static_cast<std::uint64_t>(by));
  }

  EventLog& log_;
  EpochMs nowMs_;
  std::int64_t monotonicMs_;
};

// The time service: answers with `answer` after `takesMs` of the fake clock.
class FakeTimeService {
 public:
  FakeTimeService(EventLog& log, FakeClock& clock, EpochMs answer, std::int64_t takesMs = 0)
      : log_(log), clock_(clock), answer_(answer), takesMs_(takesMs) {}

  EpochMs Fetch() {
    clock_.Advance(takesMs_);
    log_.push_back(recording::Fetch(answer_));
    return answer_;
  }

 private:
  EventLog& log_;
  FakeClock& clock_;
  EpochMs answer_;
  std::int64_t takesMs_;
};

// The command runner: records each command line and gives the next queued exit
// status (0 once the queue is empty); each command takes `takesMs` of the clock.
class FakeSystem {
 public:
  FakeSystem(EventLog& log, FakeClock& clock, std::deque<int> exitStatuses = {}, std::int64_t takesMs = 0)
      : log_(log), clock_(clock), exitStatuses_(std::move(exitStatuses)), takesMs_(takesMs) {}

  int Run(const std::string& commandLine) {
    log_.push_back(System(commandLine));
    clock_.Advance(takesMs_);
    if (exitStatuses_.empty()) return 0;
    const int status = exitStatuses_.front();
    exitStatuses_.pop_front();
    return status;
  }

 private:
  EventLog& log_;
  FakeClock& clock_;
  std::deque<int> exitStatuses_;
  std::int64_t takesMs_;
};

// The pause: recorded, and the clock moves on by as much.
class FakeSleep {
 public:
  FakeSleep(EventLog& log, FakeClock& clock) : log_(log), clock_(clock) {}

  void Pause(int ms) {
    log_.push_back(Sleep(ms));
    clock_.Advance(ms);
  }

 private:
  EventLog& log_;
  FakeClock& clock_;
};

}  // namespace recording
