#pragma once

#include <memory>

#include "afx.h"
#include "dialog_ops.h"
#include "epoch_ms.h"

namespace httplib {
class Client;
}

// The program's one window: the modal clock dialog. Its window operations
// (DialogOps) run on the dialog's own thread; the worker reaches them only
// through a WorkerLink, which the dialog cuts when it goes.
class CTempovarDlg : public afx::CDialogEx, public DialogOps {
 public:
  CTempovarDlg();
  ~CTempovarDlg() override;

  // DialogOps, on the dialog's thread.
  void StoreOffset(EpochMs offsetMs) override { m_offsetMs = offsetMs; }
  void SetControlText(DialogControl control, const std::u16string& text) override;
  void EnableApply() override { m_btnApply.EnableWindow(true); }
  void MessageBox(const std::u16string& text, MessageIcon icon) override;
  void EndDialog(int result) override { CDialogEx::EndDialog(result); }
  void OnOK() override { CDialogEx::OnOK(); }

  // The worker's side of the dialog: marshals each window operation to the
  // dialog's thread and waits for it; drops it once the dialog is gone.
  class WorkerLink;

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
  // Shared with the worker, which may outlive the dialog in a stuck connect.
  std::shared_ptr<httplib::Client> m_httpClient;
  HICON m_hIcon = nullptr;
  afx::CEdit m_editSystemTime;
  afx::CEdit m_editWorldTime;
  afx::CEdit m_editDifference;
  afx::CButton m_btnApply;
  std::shared_ptr<WorkerLink> m_workerLink;
};

// The measurement's thread: `param` is a heap-held std::shared_ptr<CTempovarDlg::WorkerLink>,
// released by the thread. Returns 0.
UINT __cdecl MeasureOffsetThreadProc(LPVOID param);
