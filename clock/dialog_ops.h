#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "epoch_ms.h"
#include "time_anchor.h"

// The controls of the main dialog that the clock logic writes to; the window
// layer knows which control of its template each one is.
enum class DialogControl { Apply, SystemTime, WorldTime, Difference };

enum class MessageIcon { Error, Information };

// The result with which the dialog ends when the service gives no time.
inline constexpr int kDialogResultFailed = -1;

// What the measurement and the clock update need of the dialog. The real
// dialog carries every call out on its own UI thread and returns once it has
// taken effect, so the measurement may call these from its worker thread.
class DialogOps {
 public:
  virtual ~DialogOps() = default;

  // m_offsetMs = reference - local, in milliseconds; positive when this
  // computer's clock is behind the reference. `anchor` is what the clock
  // update corrects from.
  virtual void StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) = 0;
  // Replaces the control's whole text (a button's caption).
  virtual void SetControlText(DialogControl control, const std::u16string& text) = 0;
  // Makes the apply button usable; this is what hands the stored offset over.
  virtual void EnableApply() = 0;
  // A modal box owned by the dialog with one OK button; returns once dismissed.
  virtual void ShowMessageBox(const std::u16string& text, MessageIcon icon) = 0;
  // Ends the modal loop with `result`.
  virtual void EndDialog(int result) = 0;
  // The framework's OnOK: ends the dialog with IDOK (1).
  virtual void OnOK() = 0;
  // Runs `work` while the window goes on painting and answering the desktop
  // (on another thread where the window needs its own), the user's input
  // dropped meanwhile; the close box asks `work` to stop through its token.
  // Gives what `work` gave.
  virtual bool WaitServingWindow(const std::function<bool(std::stop_token stop)>& work) = 0;
};
