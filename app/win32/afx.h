#pragma once

// A thin application-and-dialog layer of our own over plain Win32: just what
// the Windows program needs, in the shape of a framework dialog application
// (application object, modal dialog from a template, message map, control
// binding, message boxes, worker threads).

#include <windows.h>

#include <string>

namespace afx {

class CWnd;

// The executable's file name without directory and extension; titles every message box.
std::wstring AppName();

// A window the program addresses by handle; attached once, never owned.
class CWnd {
 public:
  virtual ~CWnd() = default;
  HWND m_hWnd = nullptr;

  void SetWindowTextW(const std::wstring& text) { ::SetWindowTextW(m_hWnd, text.c_str()); }
  void EnableWindow(bool enable) { ::EnableWindow(m_hWnd, enable ? TRUE : FALSE); }
  bool IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd) != FALSE; }
};

class CEdit : public CWnd {};
class CButton : public CWnd {};

// The direction and outcome of one data exchange.
struct CDataExchange {
  HWND m_hDlg = nullptr;
  bool m_bSaveAndValidate = false;
  bool m_failed = false;
};

// Binds `control` to the dialog's child `id`, once; marks the exchange failed when there is none.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

// A modal dialog from a template in the program's resources.
class CDialogEx : public CWnd {
 public:
  explicit CDialogEx(UINT templateId) : m_templateId(templateId) {}

  // Creates the window from the template and runs its modal loop; gives the
  // result with which it was ended, or -1 when it could not be created.
  INT_PTR DoModal();
  // Ends the modal loop with `result`; call on the dialog's own thread.
  void EndDialog(int result);
  // Runs DoDataExchange in the given direction; false when a binding failed.
  bool UpdateData(bool saveAndValidate);

  virtual void OnOK();
  virtual void OnCancel();

 protected:
  // Applies the controls' initialisation data, binds the controls; ends the
  // dialog with -1 when either fails. Returns TRUE: focus to the first tab stop.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange*) {}
  // The class's own message handling, searched before the base's. Returns
  // true when handled, with the dialog procedure's result in `result`.
  virtual bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);

  // True once EndDialog has been called: the window is on its way out.
  bool m_ended = false;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  bool ExecuteDlgInit();

  UINT m_templateId;
};

// One entry of a dialog's message map: a message, or (for WM_COMMAND) a control id and notification code.
template <class Dialog>
struct MessageMapEntry {
  UINT message;
  UINT id;    // WM_COMMAND only
  UINT code;  // WM_COMMAND only
  INT_PTR (Dialog::*handler)(WPARAM, LPARAM);
};

// Searches `map` for the message; calls the first matching handler.
template <class Dialog, size_t N>
bool DispatchMessageMap(Dialog& dialog, const MessageMapEntry<Dialog> (&map)[N], UINT message, WPARAM wParam,
                        LPARAM lParam, INT_PTR& result) {
  for (const auto& entry : map) {
    if (entry.message != message) continue;
    if (message == WM_COMMAND && (LOWORD(wParam) != entry.id || HIWORD(wParam) != entry.code)) continue;
    result = (dialog.*entry.handler)(wParam, lParam);
    return true;
  }
  return false;
}

// The application object: one per process.
class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp() = default;
  // Registers the layer's own window classes; true on success.
  virtual BOOL InitInstance();

  CWnd* m_pMainWnd = nullptr;
};

// A modal box owned by the main window, titled AppName(); gives MessageBoxW's result.
int AfxMessageBox(const std::wstring& text, UINT type, UINT helpId = 0);

using AFX_THREADPROC = UINT(__cdecl*)(LPVOID);
// Starts `proc(param)` on a new thread that nobody waits for; false when none started.
bool AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL);

}  // namespace afx
