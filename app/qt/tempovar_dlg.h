#pragma once

#include <QIcon>
#include <functional>
#include <memory>

#include "clock_update.h"
#include "dialog_guard.h"
#include "dialog_ops.h"
#include "epoch_ms.h"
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
  // The real time service, clock, command interpreter and pause.
  CTempovarDlg();
  // The same dialog with the time query and the platform of the measurement
  // and of the clock update supplied by the caller.
  CTempovarDlg(std::function<EpochMs()> fetchServerTime, ClockUpdatePlatform platform);
  ~CTempovarDlg() override;

  // DialogOps, on the UI thread (the worker reaches them through m_guard).
  void StoreOffset(EpochMs offsetMs) override;
  void SetControlText(DialogControl control, const std::u16string& text) override;
  void EnableApply() override;
  void ShowMessageBox(const std::u16string& text, MessageIcon icon) override;
  void EndDialog(int result) override;
  void OnOK() override;

  // The apply button's click: the clock update with m_offsetMs.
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
  EpochMs m_offsetMs = 0;  // reference - local, ms; positive when this computer is behind
  std::shared_ptr<httplib::Client> m_httpClient;  // shared with the worker, which may outlive us
  QIcon m_hIcon;
  QLineEdit* m_editSystemTime = nullptr;
  QLineEdit* m_editWorldTime = nullptr;
  QLineEdit* m_editDifference = nullptr;
  QPushButton* m_btnApply = nullptr;

  std::function<EpochMs()> m_fetchServerTime;
  ClockUpdatePlatform m_platform;
  std::shared_ptr<DialogGuard> m_guard;
};
