/*
 * Implements a window class that paints its caption centred in blue, or in the system grey text
 * colour when disabled, with a drawn underline, and opens a URL through ShellExecuteW. Each window
 * owns a heap LinkState held in GWLP_USERDATA. It is created at WM_NCCREATE, deleted at
 * WM_NCDESTROY, and fetched through State for every message in between. The URL arrives through
 * WM_LINK_INITCTRL and is parsed from tagged settings by LinkSetting. A click opens it only when
 * the button goes down and comes up inside the control without losing capture; releasing Enter
 * opens it as well.
 */
#include "link_ctrl.h"

#include <shellapi.h>

#include <algorithm>
#include <memory>

namespace {

// Per-window state; `pressed` makes a button-up open the link only if the matching button-down
// happened in this control.
struct LinkState {
  std::wstring url;  // prefix + target
  HFONT font = nullptr;
  bool pressed = false;
};

// Null before WM_NCCREATE stores the state and after WM_NCDESTROY clears it.
LinkState* State(HWND hwnd) { return reinterpret_cast<LinkState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures in UTF-16 units and the second fills the buffer; a failed
  // conversion measures 0 and yields an empty string.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

void Open(HWND hwnd, const LinkState& state) {
  // With no URL nothing opens; WM_LINK_INITCTRL answers -1 in that case.
  if (state.url.empty()) return;
  ::ShellExecuteW(hwnd, nullptr, state.url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void Paint(HWND hwnd, const LinkState& state) {
  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(hwnd, &paint);
  RECT client;
  ::GetClientRect(hwnd, &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));

  const int length = ::GetWindowTextLengthW(hwnd);
  // One extra unit for the NUL that GetWindowTextW writes; the resize drops it again.
  std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
  ::GetWindowTextW(hwnd, caption.data(), length + 1);
  caption.resize(static_cast<size_t>(length));

  const HGDIOBJ oldFont = ::SelectObject(dc, state.font != nullptr ? state.font : ::GetStockObject(DEFAULT_GUI_FONT));
  ::SetBkMode(dc, TRANSPARENT);
  const COLORREF color = ::IsWindowEnabled(hwnd) ? RGB(0, 0, 255) : ::GetSysColor(COLOR_GRAYTEXT);
  ::SetTextColor(dc, color);
  RECT text = client;
  ::DrawTextW(dc, caption.c_str(), length, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_RTLREADING);
  // The underline, drawn below the line's descent rather than by the font
  // (whose underline runs through the dots below Persian letters): under the
  // text's centred extent, just below its line where the control has room.
  RECT extent = client;
  ::DrawTextW(dc, caption.c_str(), length, &extent, DT_CALCRECT | DT_SINGLELINE | DT_RTLREADING);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  // About a sixteenth of the font height, rounded, and at least 1: tmHeight 16 gives (16+8)/16 =
  // 1, and tmHeight 24 gives 32/16 = 2.
  const int thickness = (std::max)(1, static_cast<int>((metrics.tmHeight + 8) / 16));
  const int textWidth = extent.right - extent.left;
  const int textHeight = extent.bottom - extent.top;
  const int left = client.left + (client.right - client.left - textWidth) / 2;
  const int top = client.top + (client.bottom - client.top - textHeight) / 2;
  // The clamp keeps the line inside a short control: with client.bottom 20, text ending at 19 and
  // thickness 2, the line starts at min(19, 18) = 18.
  const int lineTop = (std::min)(top + textHeight, static_cast<int>(client.bottom) - thickness);
  const RECT line{left, lineTop, left + textWidth, lineTop + thickness};
  const HBRUSH brush = ::CreateSolidBrush(color);
  ::FillRect(dc, &line, brush);
  ::DeleteObject(brush);
  if (::GetFocus() == hwnd) ::DrawFocusRect(dc, &client);
  ::SelectObject(dc, oldFont);
  ::EndPaint(hwnd, &paint);
}

bool IsEnterKey(const MSG* msg) {
  return msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_CHAR) &&
         msg->wParam == VK_RETURN;
}

LRESULT CALLBACK LinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The state must exist before any later message reads it.
  if (message == WM_NCCREATE) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new LinkState));
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
  LinkState* state = State(hwnd);
  if (state == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);

  switch (message) {
    case WM_NCDESTROY: {
      // The unique_ptr deletes the state when this case returns; zeroing the slot sends any later
      // message to the null check above.
      const std::unique_ptr<LinkState> owned(state);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    case WM_LINK_INITCTRL: {
      // wParam supplies the length, so the bytes need no terminator.
      const std::string settings(reinterpret_cast<const char*>(lParam), static_cast<size_t>(wParam));
      state->url = Widen(LinkSetting(settings, "MFCLink_UrlPrefix") + LinkSetting(settings, "MFCLink_Url"));
      return state->url.empty() ? -1 : 0;
    }
    case WM_SETFONT:
      state->font = reinterpret_cast<HFONT>(wParam);
      // The low word of lParam is the caller's redraw flag.
      if (LOWORD(lParam) != 0) ::InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(state->font);
    case WM_PAINT:
      Paint(hwnd, *state);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      ::InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETTEXT: {
      const LRESULT result = ::DefWindowProcW(hwnd, message, wParam, lParam);
      ::InvalidateRect(hwnd, nullptr, TRUE);
      return result;
    }
    case WM_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
      return TRUE;
    case WM_GETDLGCODE:
      // Enter belongs to the link while it has the focus; Tab and Esc stay the dialog's.
      return IsEnterKey(reinterpret_cast<const MSG*>(lParam)) ? DLGC_WANTMESSAGE : 0;
    case WM_LBUTTONDOWN:
      ::SetFocus(hwnd);
      ::SetCapture(hwnd);
      state->pressed = true;
      return 0;
    case WM_LBUTTONUP: {
      const bool wasPressed = state->pressed;
      state->pressed = false;
      ::ReleaseCapture();
      RECT client;
      ::GetClientRect(hwnd, &client);
      // The short casts keep negative coordinates from a release left of or above the control
      // while it holds capture, so PtInRect rejects them.
      const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (wasPressed && ::PtInRect(&client, at)) Open(hwnd, *state);
      return 0;
    }
    // Losing capture to another window cancels the press, so the next button-up opens nothing.
    case WM_CAPTURECHANGED:
      state->pressed = false;
      return 0;
    case WM_KEYUP:
      // Only the key release opens the link, so one press of Enter opens it once; WM_GETDLGCODE is
      // what lets Enter reach the control.
      if (wParam == VK_RETURN) Open(hwnd, *state);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Takes the first `<name>` and the first `</name>` after it; for example, "<a>x</a>" with name "a"
// gives "x". A missing tag of either kind gives an empty string.
std::string LinkSetting(const std::string& settings, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  const size_t begin = settings.find(open);
  if (begin == std::string::npos) return {};
  const size_t valueBegin = begin + open.size();
  const size_t end = settings.find(close, valueBegin);
  if (end == std::string::npos) return {};
  return settings.substr(valueBegin, end - valueBegin);
}

bool RegisterLinkClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &LinkProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));
  windowClass.lpszClassName = LINK_CLASS_NAME;
  // GetLastError is read only after a failed registration; a class that already exists counts as
  // registered, so repeated calls succeed.
  return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}
