#pragma once

#include <QIcon>
#include <functional>
#include <memory>
#include <stop_token>

#include "clock_update.h"
#include "dialog_guard.h"
#include "dialog_ops.h"
#include "epoch_ms.h"
#include "measurement.h"
#include "press_driver.h"
#include "real_services.h"
#include "template_dialog.h"

class QLineEdit;
class QPushButton;

namespace httplib {
class Client;
}

// The main dialog: shows the computer's time, the world time and their
// difference, measured on a worker thread, and applies the correction.
class CTempovarDlg : public TemplateDialog, public DialogOps {
 public:
  // The real time service and press driver.
  CTempovarDlg();
  // The same dialog with the time query and the press driver supplied by the
  // caller; the measurement reads the driver's clocks too.
  CTempovarDlg(TimeQuery fetchServerTime, std::shared_ptr<PressDriver> driver);
  ~CTempovarDlg() override;

  // DialogOps, on the UI thread (the worker reaches them through m_guard).
  void StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) override;
  void SetControlText(DialogControl control, const std::u16string& text) override;
  void EnableApply() override;
  void ShowMessageBox(const std::u16string& text, MessageIcon icon) override;
  void EndDialog(int result) override;
  void OnOK() override;
  // Runs `work` on a thread of its own while this thread goes on painting the
  // window and answering the desktop; the user's input to the program is
  // dropped meanwhile (not queued for later), and the close box asks `work`
  // to stop. Gives what `work` gave.
  bool WaitServingWindow(const std::function<bool(std::stop_token)>& work) override;

  // Esc and the close box. While a press waits for authorisation (when the
  // keys are dropped) the close box cancels that wait instead, and the press
  // fails.
  void OnCancel() override;

  // The apply button's click: the clock update with m_offsetMs. Does nothing
  // while a press runs, whatever reached the button (an accessibility action
  // passes by the input that WaitServingWindow drops).
  void OnBnClickedOk();
  // The icon shown while the minimised window is dragged.
  QIcon OnQueryDragIcon() const;

 protected:
  void DoDataExchange() override;
  bool OnInitDialog() override;
  void OnDestroy() override;
  void paintEvent(QPaintEvent* event) override;
  void OnPaint(QPaintEvent* event);

 private:
  EpochMs m_offsetMs = 0;      // reference - local, ms; positive when this computer is behind
  TimeAnchor m_anchor;         // what a press corrects from
  PendingClient m_httpClient;  // made while the window is built; shared with the worker, which may outlive us
  QIcon m_hIcon;
  QLineEdit* m_editSystemTime = nullptr;
  QLineEdit* m_editWorldTime = nullptr;
  QLineEdit* m_editDifference = nullptr;
  QPushButton* m_btnApply = nullptr;

  TimeQuery m_fetchServerTime;
  std::shared_ptr<PressDriver> m_driver;
  bool m_pressing = false;         // in OnBnClickedOk
  bool m_waiting = false;          // in WaitServingWindow
  std::stop_source m_stopWaiting;  // asks the work of WaitServingWindow to stop
  std::shared_ptr<DialogGuard> m_guard;
};
