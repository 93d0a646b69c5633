#pragma once

#include <windows.h>

#include <string>

// The hyperlink control behind the dialog template's window class "MfcLink":
// draws its caption as a link and opens its URL with the shell's default
// handler on a click, or when Enter is released while it has the focus.
inline constexpr const wchar_t* LINK_CLASS_NAME = L"MfcLink";
// The message that hands the control its settings: wParam the byte count,
// lParam the bytes (<MFCLink_Url>...</MFCLink_Url> and the like). Answers -1
// when the settings name no URL.
inline constexpr UINT WM_LINK_INITCTRL = 0x037C;

// Registers the class for `instance`; true when it is registered.
bool RegisterLinkClass(HINSTANCE instance);

// The value between <name> and </name> in `settings`; empty when absent.
std::string LinkSetting(const std::string& settings, const std::string& name);
