#pragma once

// How the measurement's worker thread reaches the dialog, and how a closing
// dialog cuts it off.
//
// The worker never touches the window itself: each of its operations is run on
// the UI thread while the worker waits (DialogGuard::Run). The worker holds the
// guard's mutex around each such call and first checks that the dialog is still
// alive. When the modal loop has ended, the UI thread closes the guard: it stops
// running the worker's calls, takes the mutex while it keeps serving its event
// queue (so a worker that is waiting for the UI thread can finish), and clears
// the alive flag. From then on every late call is dropped, so the dialog can be
// destroyed while the worker is still blocked in the time query.
//
// Nothing ever waits for the worker: a query stuck in connect or in the TLS
// handshake can take minutes. The worker shares ownership of everything it
// still uses (the guard, the HTTPS client inside its fetch function), and the
// process ends with _exit once the dialog is gone (see main.cpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "dialog_ops.h"
#include "epoch_ms.h"
#include "measurement.h"

class DialogGuard {
 public:
  // Runs a function on the UI thread and returns once it has run there.
  using UiInvoker = std::function<void(const std::function<void()>&)>;

  explicit DialogGuard(UiInvoker invokeOnUi);

  // Worker side: runs `op` on the UI thread and waits for it, unless the
  // dialog has been closed. True when `op` ran.
  bool Run(const std::function<void()>& op);

  // UI thread: drops every operation from now on and returns once none is in
  // flight; `processEvents` serves the UI thread's queue while it waits. May be
  // called more than once.
  void Close(const std::function<void()>& processEvents);

 private:
  UiInvoker m_invokeOnUi;
  std::mutex m_mutex;
  bool m_alive = true;  // under m_mutex
  bool m_open = true;   // read and written on the UI thread only
};

// The dialog as the worker sees it: every operation goes through the guard to
// `dialog` on the UI thread, or is dropped once the guard is closed.
class GuardedDialogOps final : public DialogOps {
 public:
  GuardedDialogOps(std::shared_ptr<DialogGuard> guard, DialogOps* dialog);

  void StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) override;
  void SetControlText(DialogControl control, const std::u16string& text) override;
  void EnableApply() override;
  void ShowMessageBox(const std::u16string& text, MessageIcon icon) override;
  void EndDialog(int result) override;
  void OnOK() override;
  // The worker waits on its own thread: `work` runs here, never stopped.
  bool WaitServingWindow(const std::function<bool(std::stop_token)>& work) override;

 private:
  std::shared_ptr<DialogGuard> m_guard;
  DialogOps* m_dialog;  // dereferenced only on the UI thread, inside the guard
};

// Everything the measurement's worker thread owns. It may outlive the dialog.
struct MeasureJob {
  std::shared_ptr<DialogGuard> guard;
  DialogOps* dialog;                           // reached only through `guard`
  std::function<EpochMs()> now;                // the local clock
  std::function<std::int64_t()> monotonicNow;  // the clock nothing sets
  TimeQuery fetchServerTime;                   // shares ownership of the client it queries
  std::function<void()> prepareQuery = {};     // waits for that client, before the clock is read
};

// Worker thread entry: `job` is a MeasureJob made with new, which this deletes.
// Runs one measurement against the guarded dialog and returns 0.
unsigned MeasureOffsetThreadProc(void* job);

// Starts MeasureOffsetThreadProc on a new thread that is never joined.
void BeginMeasureThread(std::unique_ptr<MeasureJob> job);
