#!/bin/bash
# check-imports.sh EXE: the program is a 32-bit GUI executable that needs no
# DLL beyond Windows' own (OpenSSL and the C++ run-time are linked in).
set -euo pipefail
dump=$(i686-w64-mingw32-objdump -p "$1")
status=0
grep -q '^Magic[[:space:]]*010b[[:space:]]*(PE32)' <<<"$dump" || { echo "FAIL: not PE32"; status=1; }
grep -q '^Subsystem[[:space:]]*00000002' <<<"$dump" || { echo "FAIL: not the GUI subsystem"; status=1; }
allowed=" KERNEL32.DLL USER32.DLL GDI32.DLL COMCTL32.DLL ADVAPI32.DLL CRYPT32.DLL WS2_32.DLL SHELL32.DLL MSVCRT.DLL "
while read -r dll; do
  upper=${dll^^}
  echo "imports $dll"
  [[ "$allowed" == *" $upper "* ]] || { echo "FAIL: imports $dll"; status=1; }
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
exit $status
