#pragma once

#include <string>

// The command interpreter that the elevated Windows program may run, from the
// ComSpec value `value` of the machine-wide environment, which only an
// administrator can change (HKLM\SYSTEM\CurrentControlSet\Control\Session
// Manager\Environment), as stored, not yet expanded. %SystemRoot% and %windir%
// (in any case) become `systemRoot`, the system's own Windows directory, never
// a value of anyone's environment. Empty (the caller falls back on the system
// directory's cmd.exe) when `value` names any other variable, has a lone '%',
// or is not then an absolute path on a drive ("C:\..."), and when
// `systemRoot` is not one.
std::u16string MachineInterpreterPath(const std::u16string& value, const std::u16string& systemRoot);
