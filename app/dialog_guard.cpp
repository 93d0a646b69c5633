#include "dialog_guard.h"

#include <thread>
#include <utility>

#include "measurement.h"

DialogGuard::DialogGuard(UiInvoker invokeOnUi) : m_invokeOnUi(std::move(invokeOnUi)) {}

bool DialogGuard::Run(const std::function<void()>& op) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_alive) {
    return false;
  }
  bool ran = false;
  // m_open is checked on the UI thread itself: between the end of the modal
  // loop and Close taking the mutex, a call already queued is dropped there.
  m_invokeOnUi([this, &op, &ran] {
    if (m_open) {
      op();
      ran = true;
    }
  });
  return ran;
}

void DialogGuard::Close(const std::function<void()>& processEvents) {
  m_open = false;
  // The worker may hold the mutex while it waits for the UI thread to run its
  // call, so keep serving the queue rather than block on the lock.
  while (!m_mutex.try_lock()) {
    processEvents();
    std::this_thread::yield();
  }
  m_alive = false;
  m_mutex.unlock();
}

GuardedDialogOps::GuardedDialogOps(std::shared_ptr<DialogGuard> guard, DialogOps* dialog)
    : m_guard(std::move(guard)), m_dialog(dialog) {}

void GuardedDialogOps::StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) {
  m_guard->Run([&] { m_dialog->StoreOffset(offsetMs, anchor); });
}

void GuardedDialogOps::SetControlText(DialogControl control, const std::u16string& text) {
  m_guard->Run([&] { m_dialog->SetControlText(control, text); });
}

void GuardedDialogOps::EnableApply() {
  m_guard->Run([&] { m_dialog->EnableApply(); });
}

void GuardedDialogOps::ShowMessageBox(const std::u16string& text, MessageIcon icon) {
  m_guard->Run([&] { m_dialog->ShowMessageBox(text, icon); });
}

void GuardedDialogOps::EndDialog(int result) {
  m_guard->Run([&] { m_dialog->EndDialog(result); });
}

void GuardedDialogOps::OnOK() {
  m_guard->Run([&] { m_dialog->OnOK(); });
}

bool GuardedDialogOps::WaitServingWindow(const std::function<bool(std::stop_token)>& work) {
  return work(std::stop_token());
}

unsigned MeasureOffsetThreadProc(void* job) {
  const std::unique_ptr<MeasureJob> owned(static_cast<MeasureJob*>(job));
  GuardedDialogOps dialog(owned->guard, owned->dialog);
  MeasureOffset(dialog, owned->now, owned->monotonicNow, owned->fetchServerTime, owned->prepareQuery);
  return 0;
}

void BeginMeasureThread(std::unique_ptr<MeasureJob> job) {
  std::thread(MeasureOffsetThreadProc, job.release()).detach();
}
