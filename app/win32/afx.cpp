/*
 * Implements the dialog layer: DoModal hands `this` to DialogBoxParamW, and DialogProc keeps it in
 * the window's DWLP_USER slot and routes later messages to OnWndMsg. OnInitDialog applies the
 * template's RT_DLGINIT records, then binds controls through UpdateData, ending the dialog with -1
 * if either fails. The CWinApp constructor records the application object, whose main window owns
 * each AfxMessageBox. AfxBeginThread hands proc and param to the new thread in a heap ThreadStart.
 */
#include "afx.h"

#include <process.h>

#include <cstring>
#include <memory>

#include "dialog_template.h"
#include "link_ctrl.h"

namespace afx {
namespace {

// The most recently constructed CWinApp; null until one exists.
CWinApp* g_app = nullptr;

// The resource type of a dialog's control initialisation data.
constexpr WORD RT_DLGINIT_TYPE = 240;

struct ThreadStart {
  AFX_THREADPROC proc;
  LPVOID param;
};

unsigned __stdcall ThreadTrampoline(void* arg) {
  // Frees the ThreadStart once proc has returned.
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  return start->proc(start->param);
}

}  // namespace

std::wstring AppName() {
  std::wstring path(MAX_PATH, L'\0');
  // A truncated name comes back with length equal to the buffer size: a 300-character path gives
  // 260 on the first call, so the buffer grows to 520 and the second call gives 300.
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return ProgramNameFromPath(path);
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  // OnOK's UpdateData(true) runs DoDataExchange again; the handle found first is kept.
  if (control.m_hWnd != nullptr) return;  // bound once
  control.m_hWnd = ::GetDlgItem(pDX->m_hDlg, id);
  if (control.m_hWnd == nullptr) pDX->m_failed = true;
}

INT_PTR CDialogEx::DoModal() {
  // Reset so that running the dialog again starts it as not ended.
  m_ended = false;
  const INT_PTR result = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), nullptr,
                                           &CDialogEx::DialogProc, reinterpret_cast<LPARAM>(this));
  // The window no longer exists once DialogBoxParamW has returned.
  m_hWnd = nullptr;
  return result;
}

void CDialogEx::EndDialog(int result) {
  m_ended = true;
  ::EndDialog(m_hWnd, result);
}

bool CDialogEx::UpdateData(bool saveAndValidate) {
  CDataExchange dx;
  dx.m_hDlg = m_hWnd;
  dx.m_bSaveAndValidate = saveAndValidate;
  DoDataExchange(&dx);
  return !dx.m_failed;
}

void CDialogEx::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void CDialogEx::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialogEx::OnInitDialog() {
  // The binding is not tried once the initialisation data has failed.
  if (!ExecuteDlgInit() || !UpdateData(false)) EndDialog(-1);
  return TRUE;
}

bool CDialogEx::OnWndMsg(UINT message, WPARAM wParam, LPARAM, INT_PTR& result) {
  // Any other message returns false, so DialogProc gives FALSE and the dialog manager handles it.
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      break;
    case IDCANCEL:
      OnCancel();
      break;
    default:
      return false;
  }
  result = TRUE;
  return true;
}

// Records of: control id (WORD), message (WORD), byte count (DWORD), bytes;
// a zero id ends them. Each record is sent to its control; a missing control,
// a record that overruns the data or a control answering -1 is a failure.
bool CDialogEx::ExecuteDlgInit() {
  const HMODULE module = ::GetModuleHandleW(nullptr);
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(m_templateId), MAKEINTRESOURCEW(RT_DLGINIT_TYPE));
  if (found == nullptr) return true;  // nothing to apply
  const HGLOBAL loaded = ::LoadResource(module, found);
  const auto* data = static_cast<const BYTE*>(::LockResource(loaded));
  const DWORD size = ::SizeofResource(module, found);
  if (data == nullptr) return false;

  DWORD at = 0;
  while (at + sizeof(WORD) <= size) {
    WORD id = 0;
    std::memcpy(&id, data + at, sizeof id);
    if (id == 0) return true;
    WORD message = 0;
    DWORD length = 0;
    // Each record's header is 8 bytes: the id, the message and the length.
    if (size - at < 8) return false;
    std::memcpy(&message, data + at + 2, sizeof message);
    std::memcpy(&length, data + at + 4, sizeof length);
    at += 8;
    // Compared against what remains, so at + length cannot overflow: with size 10, a header at 0
    // and length 3, only 2 bytes remain and this fails.
    if (length > size - at) return false;
    if (::GetDlgItem(m_hWnd, id) == nullptr) return false;
    if (::SendDlgItemMessageW(m_hWnd, id, message, length, reinterpret_cast<LPARAM>(data + at)) == -1) return false;
    at += length;
  }
  // Running out of data without a zero id is a failure.
  return false;  // no end marker
}

INT_PTR CALLBACK CDialogEx::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CDialogEx*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->m_hWnd = hwnd;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CDialogEx*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  if (self == nullptr) return FALSE;
  INT_PTR result = FALSE;
  if (self->OnWndMsg(message, wParam, lParam, result)) return result;
  return FALSE;
}

CWinApp::CWinApp() { g_app = this; }

BOOL CWinApp::InitInstance() { return RegisterLinkClass(::GetModuleHandleW(nullptr)) ? TRUE : FALSE; }

int AfxMessageBox(const std::wstring& text, UINT type, UINT /*helpId*/) {
  const CWnd* main = g_app != nullptr ? g_app->m_pMainWnd : nullptr;
  const HWND owner = main != nullptr ? main->m_hWnd : nullptr;
  return ::MessageBoxW(owner, text.c_str(), AppName().c_str(), type);
}

bool AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{proc, param});
  const uintptr_t thread = ::_beginthreadex(nullptr, 0, &ThreadTrampoline, start.get(), 0, nullptr);
  // The unique_ptr still owns the ThreadStart and frees it here.
  if (thread == 0) return false;
  start.release();  // the thread owns it now
  const auto handle = reinterpret_cast<HANDLE>(thread);
  if (priority != THREAD_PRIORITY_NORMAL) ::SetThreadPriority(handle, priority);
  ::CloseHandle(handle);  // nobody waits for it
  return true;
}

}  // namespace afx
