#include "TempovarDlg.h"

#include <functional>
#include <string>

#include "clock_update.h"
#include "dialog_template.h"
#include "real_services.h"
#include "resource.h"
#include "time_text.h"

namespace {

// Carries one window operation from the worker: lParam is a
// const std::function<void()>* that lives until SendMessageW returns.
constexpr UINT WM_RUN_FROM_WORKER = WM_APP + 1;

// Serves the messages that other threads send to this one (the worker's
// window operations) while the UI thread waits for the guard.
void ServeSentMessages() {
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
}

std::wstring ToWide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// The right-to-left layout mirrors everything drawn in the dialog, pictures
// too: the banner's bitmap keeps its own orientation (its place stays mirrored).
void KeepPicturesUnmirrored(HWND dialog) {
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP) continue;
    ::SetWindowLongW(child, GWL_EXSTYLE, ::GetWindowLongW(child, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
    ::InvalidateRect(child, nullptr, TRUE);
  }
}

}  // namespace

const afx::MessageMapEntry<CTempovarDlg> CTempovarDlg::messageMap[] = {
    {WM_PAINT, 0, 0, &CTempovarDlg::OnPaint},
    {WM_QUERYDRAGICON, 0, 0, &CTempovarDlg::OnQueryDragIcon},
    {WM_COMMAND, IDOK, BN_CLICKED, &CTempovarDlg::OnBnClickedOk},
    {WM_RUN_FROM_WORKER, 0, 0, &CTempovarDlg::OnRunFromWorker},
};

CTempovarDlg::CTempovarDlg()
    : CDialogEx(IDD_TEMPOVAR_DIALOG),
      m_httpClient(PrepareTimeServiceClient()),  // the client and its trusted roots, made while the window is built
      m_hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

CTempovarDlg::~CTempovarDlg() {
  // The worker may still wait for the service; it keeps the client and the
  // guard, but can no longer reach this object.
  if (m_guard) m_guard->Close(&ServeSentMessages);
}

void CTempovarDlg::DoDataExchange(afx::CDataExchange* pDX) {
  afx::DDX_Control(pDX, IDC_EDIT_SYSTEM_TIME, m_editSystemTime);
  afx::DDX_Control(pDX, IDC_EDIT_WORLD_TIME, m_editWorldTime);
  afx::DDX_Control(pDX, IDC_EDIT_DIFFERENCE, m_editDifference);
  afx::DDX_Control(pDX, IDOK, m_btnApply);
}

BOOL CTempovarDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();

  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  KeepPicturesUnmirrored(m_hWnd);
  // The base has ended the dialog (its link data or a binding failed): there
  // is nobody left to measure for.
  if (m_ended) return TRUE;

  // Each window operation of the worker runs on this thread while the worker waits.
  m_guard = std::make_shared<DialogGuard>([hwnd = m_hWnd](const std::function<void()>& op) {
    ::SendMessageW(hwnd, WM_RUN_FROM_WORKER, 0, reinterpret_cast<LPARAM>(&op));
  });
  auto job = std::make_unique<MeasureJob>(
      MeasureJob{m_guard, this, &NowEpochMs, &MonotonicMs, TimeQueryOn(m_httpClient), WaitForClient(m_httpClient)});
  if (afx::AfxBeginThread(&MeasureOffsetThreadProc, job.get(), THREAD_PRIORITY_NORMAL)) job.release();

  return TRUE;  // focus to the first enabled tab stop
}

bool CTempovarDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  return afx::DispatchMessageMap(*this, messageMap, message, wParam, lParam, result) ||
         CDialogEx::OnWndMsg(message, wParam, lParam, result);
}

void CTempovarDlg::SetControlText(DialogControl control, const std::u16string& text) {
  afx::CWnd* target = nullptr;
  switch (control) {
    case DialogControl::Apply:
      target = &m_btnApply;
      break;
    case DialogControl::SystemTime:
      target = &m_editSystemTime;
      break;
    case DialogControl::WorldTime:
      target = &m_editWorldTime;
      break;
    case DialogControl::Difference:
      target = &m_editDifference;
      break;
  }
  if (target != nullptr) target->SetWindowTextW(ToWide(text));
}

void CTempovarDlg::ShowMessageBox(const std::u16string& text, MessageIcon icon) {
  afx::AfxMessageBox(ToWide(text), (icon == MessageIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION) | MB_OK, 0);
}

INT_PTR CTempovarDlg::OnPaint(WPARAM, LPARAM) {
  if (!::IsIconic(m_hWnd)) return FALSE;  // the dialog's ordinary painting

  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(m_hWnd, &paint);
  ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int cxIcon = ::GetSystemMetrics(SM_CXICON);
  const int cyIcon = ::GetSystemMetrics(SM_CYICON);
  RECT rect;
  ::GetClientRect(m_hWnd, &rect);
  const IconPosition at = MinimizedIconPosition(rect.right - rect.left, rect.bottom - rect.top, cxIcon, cyIcon);
  ::DrawIcon(dc, at.x, at.y, m_hIcon);
  ::EndPaint(m_hWnd, &paint);
  return TRUE;
}

INT_PTR CTempovarDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<INT_PTR>(m_hIcon); }

INT_PTR CTempovarDlg::OnBnClickedOk(WPARAM, LPARAM) {
  // Enter reaches the default button even while it is disabled: the offset
  // is not known until the measurement has enabled it.
  // One press at a time, however the button was reached.
  if (!m_btnApply.IsWindowEnabled() || m_pressing) return TRUE;
  m_pressing = true;
  UpdateSystemClock(*this, m_anchor, *m_driver);
  m_pressing = false;
  return TRUE;
}

INT_PTR CTempovarDlg::OnRunFromWorker(WPARAM, LPARAM lParam) {
  // Once the dialog is ending, a late text, enable or box is dropped.
  if (!m_ended) (*reinterpret_cast<const std::function<void()>*>(lParam))();
  return TRUE;
}
