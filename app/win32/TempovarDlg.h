#pragma once

#include <memory>

#include "afx.h"
#include "dialog_guard.h"
#include "dialog_ops.h"
#include "epoch_ms.h"
#include "press_driver_real.h"
#include "real_services.h"

namespace httplib {
class Client;
}

// The program's one window: the modal clock dialog. Its window operations
// (DialogOps) run on the dialog's own thread; the worker reaches them only
// through a DialogGuard, which the dialog closes when it goes.
class CTempovarDlg : public afx::CDialogEx, public DialogOps {
 public:
  CTempovarDlg();
  ~CTempovarDlg() override;

  // DialogOps, on the dialog's thread.
  void StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) override {
    m_offsetMs = offsetMs;
    m_anchor = anchor;
  }
  void SetControlText(DialogControl control, const std::u16string& text) override;
  void EnableApply() override { m_btnApply.EnableWindow(true); }
  void ShowMessageBox(const std::u16string& text, MessageIcon icon) override;
  void EndDialog(int result) override { CDialogEx::EndDialog(result); }
  void OnOK() override { CDialogEx::OnOK(); }
  // The program runs elevated: nothing asks the user during a press, and its
  // waits (a second or so) hold the window as the commands do.
  bool WaitServingWindow(const std::function<bool(std::stop_token)>& work) override { return work(std::stop_token()); }

 protected:
  void DoDataExchange(afx::CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

  INT_PTR OnPaint(WPARAM, LPARAM);
  INT_PTR OnQueryDragIcon(WPARAM, LPARAM);
  INT_PTR OnBnClickedOk(WPARAM, LPARAM);
  INT_PTR OnRunFromWorker(WPARAM, LPARAM);

  static const afx::MessageMapEntry<CTempovarDlg> messageMap[4];

 private:
  // milliseconds, reference - local; positive when this computer is behind.
  EpochMs m_offsetMs = 0;
  // What a press corrects from: the service's time and the monotonic reading.
  TimeAnchor m_anchor;
  // Shared with the worker, which may outlive the dialog in a stuck connect.
  PendingClient m_httpClient;  // made while the window is built
  HICON m_hIcon = nullptr;
  afx::CEdit m_editSystemTime;
  afx::CEdit m_editWorldTime;
  afx::CEdit m_editDifference;
  afx::CButton m_btnApply;
  std::unique_ptr<PressDriver> m_driver = MakePressDriver();
  bool m_pressing = false;  // in OnBnClickedOk
  std::shared_ptr<DialogGuard> m_guard;
};
