// The measurement's worker against a stand-in UI thread: its window operations
// run on the UI thread while it waits, and once the guard is closed nothing it
// does reaches the dialog, whichever phase it is in. Run under ThreadSanitizer.

#include "dialog_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/pending_query.h"

namespace {

using namespace std::chrono_literals;

// A UI thread: runs posted functions in order. Functions running on it may
// serve the queue themselves (ProcessEvents), as a nested event loop does.
class FakeUiThread {
 public:
  FakeUiThread() : m_thread([this] { Loop(); }) {}
  ~FakeUiThread() {
    Post(nullptr);
    m_thread.join();
  }

  void Post(std::function<void()> function) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(function));
    m_changed.notify_all();
  }

  // Runs `function` on the UI thread and returns once it has run.
  void Invoke(const std::function<void()>& function) {
    if (IsCurrent()) {
      function();
      return;
    }
    std::promise<void> done;
    Post([&] {
      function();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Runs `function` on the UI thread and waits for it (a test's own step).
  void RunAndWait(const std::function<void()>& function) { Invoke(function); }

  // UI thread: runs what is queued now.
  void ProcessEvents() {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ready.swap(m_queue);
    }
    for (auto& function : ready) {
      if (function) function();
    }
  }

  // UI thread: waits until something is queued (a worker's call).
  void WaitForQueued() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_queue.empty(); });
  }

  bool IsCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

  DialogGuard::UiInvoker Invoker() {
    return [this](const std::function<void()>& function) { Invoke(function); };
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> function;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_queue.empty(); });
        function = std::move(m_queue.front());
        m_queue.pop_front();
      }
      if (!function) return;
      function();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_queue;
  std::thread m_thread;  // last: starts once the rest exists
};

// What reached the dialog; outlives the dialog so late calls can be seen.
struct Log {
  std::mutex mutex;
  std::vector<std::string> calls;
  bool offUiThread = false;
  bool dialogGone = false;  // set by the dialog's destructor: kept here, not in the dead object
  bool afterDestruction = false;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class FakeDialog final : public DialogOps {
 public:
  FakeDialog(std::shared_ptr<Log> log, FakeUiThread& ui) : m_log(std::move(log)), m_ui(ui) {}
  ~FakeDialog() override {
    std::lock_guard<std::mutex> lock(m_log->mutex);
    m_log->dialogGone = true;
  }

  void StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) override {
    Record("StoreOffset " + std::to_string(offsetMs) + " " + std::to_string(anchor.referenceMs) + "@" +
           std::to_string(anchor.monotonicMs));
  }
  void SetControlText(DialogControl control, const std::u16string&) override {
    const char* names[] = {"Apply", "SystemTime", "WorldTime", "Difference"};
    Record(std::string("SetControlText ") + names[static_cast<int>(control)]);
  }
  void EnableApply() override { Record("EnableApply"); }
  void ShowMessageBox(const std::u16string&, MessageIcon) override { Record("MessageBox"); }
  void EndDialog(int result) override { Record("EndDialog " + std::to_string(result)); }
  void OnOK() override { Record("OnOK"); }
  bool WaitServingWindow(const std::function<bool(std::stop_token)>& work) override {
    Record("WaitServingWindow");
    return work(std::stop_token());
  }

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_log->mutex);
    m_log->calls.push_back(call);
    m_log->offUiThread |= !m_ui.IsCurrent();
    m_log->afterDestruction |= m_log->dialogGone;
  }

  std::shared_ptr<Log> m_log;
  FakeUiThread& m_ui;
};

// Starts the worker; the returned token expires once the worker has let go of
// everything it owned.
std::weak_ptr<PendingQuery> StartWorker(const std::shared_ptr<DialogGuard>& guard, DialogOps* dialog,
                                        std::shared_ptr<PendingQuery> query) {
  std::weak_ptr<PendingQuery> token = query;
  BeginMeasureThread(std::make_unique<MeasureJob>(MeasureJob{guard, dialog, [] { return EpochMs{1000}; },
                                                             [] { return std::int64_t{42}; },
                                                             [query](std::int64_t&) { return query->Wait(); }}));
  return token;
}

bool WorkerEnds(const std::weak_ptr<PendingQuery>& token) {
  for (auto waited = 0ms; waited < 10s; waited += 1ms) {
    if (token.expired()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

void CloseOnUi(FakeUiThread& ui, DialogGuard& guard) {
  ui.RunAndWait([&] { guard.Close([&] { ui.ProcessEvents(); }); });
}

TEST(DialogGuard, CarriesAMeasurementToTheUiThreadInOrder) {
  FakeUiThread ui;
  auto log = std::make_shared<Log>();
  auto guard = std::make_shared<DialogGuard>(ui.Invoker());
  FakeDialog dialog(log, ui);
  auto query = std::make_shared<PendingQuery>();
  auto token = StartWorker(guard, &dialog, query);
  query->Answer(1877);
  query.reset();
  ASSERT_TRUE(WorkerEnds(token));

  const std::vector<std::string> expected = {"StoreOffset 877 1877@42",   "SetControlText Difference",
                                             "SetControlText SystemTime", "SetControlText WorldTime",
                                             "SetControlText Apply",      "EnableApply"};
  EXPECT_EQ(log->Calls(), expected);
  EXPECT_FALSE(log->offUiThread);
  CloseOnUi(ui, *guard);
}

TEST(DialogGuard, CarriesAFailureToTheUiThread) {
  FakeUiThread ui;
  auto log = std::make_shared<Log>();
  auto guard = std::make_shared<DialogGuard>(ui.Invoker());
  FakeDialog dialog(log, ui);
  auto query = std::make_shared<PendingQuery>();
  auto token = StartWorker(guard, &dialog, query);
  query->Answer(-1);
  query.reset();
  ASSERT_TRUE(WorkerEnds(token));
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"MessageBox", "EndDialog -1"}));
  EXPECT_FALSE(log->offUiThread);
  CloseOnUi(ui, *guard);
}

// Closed while the query is outstanding, then the dialog is destroyed; the
// late answer, good or bad, reaches nothing.
TEST(DialogGuard, DropsALateAnswerAfterClose) {
  for (const EpochMs answer : {EpochMs{5000}, EpochMs{-1}}) {
    SCOPED_TRACE(answer);
    FakeUiThread ui;
    auto log = std::make_shared<Log>();
    auto guard = std::make_shared<DialogGuard>(ui.Invoker());
    auto dialog = std::make_unique<FakeDialog>(log, ui);
    auto query = std::make_shared<PendingQuery>();
    auto token = StartWorker(guard, dialog.get(), query);
    query->WaitUntilStarted();

    CloseOnUi(ui, *guard);
    dialog.reset();
    guard.reset();  // the worker keeps its own share
    query->Answer(answer);
    query.reset();
    ASSERT_TRUE(WorkerEnds(token));
    EXPECT_TRUE(log->Calls().empty());
  }
}

// Closed while the worker holds the guard and waits for the UI thread to run
// its call: Close must keep serving the queue (no deadlock) and drop the call.
TEST(DialogGuard, ClosesWhileTheWorkerWaitsForTheUiThread) {
  for (const EpochMs answer : {EpochMs{5000}, EpochMs{-1}}) {
    SCOPED_TRACE(answer);
    FakeUiThread ui;
    auto log = std::make_shared<Log>();
    auto guard = std::make_shared<DialogGuard>(ui.Invoker());
    auto dialog = std::make_unique<FakeDialog>(log, ui);
    auto query = std::make_shared<PendingQuery>();
    auto token = StartWorker(guard, dialog.get(), query);

    ui.RunAndWait([&] {
      query->Answer(answer);
      ui.WaitForQueued();  // the worker's first call is waiting for us
      guard->Close([&] { ui.ProcessEvents(); });
    });
    dialog.reset();
    query.reset();
    ASSERT_TRUE(WorkerEnds(token));
    EXPECT_TRUE(log->Calls().empty());
    EXPECT_FALSE(log->afterDestruction);
  }
}

TEST(DialogGuard, CloseTwiceAndRunAfterCloseDoNothing) {
  FakeUiThread ui;
  DialogGuard guard(ui.Invoker());
  CloseOnUi(ui, guard);
  CloseOnUi(ui, guard);
  bool ran = false;
  EXPECT_FALSE(guard.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
