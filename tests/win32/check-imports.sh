#!/bin/bash
# check-imports.sh EXE ARCH: the program is a GUI executable of ARCH (x86: PE32
# for i386; x64: PE32+ for x86-64) that needs no DLL beyond Windows' own
# (OpenSSL and the C++ run-time are linked in).
set -euo pipefail
case $2 in
  x86) tools=i686-w64-mingw32 format=pei-i386 magic='010b[[:space:]]*(PE32)' ;;
  x64) tools=x86_64-w64-mingw32 format=pei-x86-64 magic='020b[[:space:]]*(PE32+)' ;;
  *) echo "check-imports.sh: unknown architecture $2" >&2; exit 2 ;;
esac
dump=$($tools-objdump -p "$1")
status=0
grep -q "file format $format\$" <<<"$dump" || { echo "FAIL: not $format"; status=1; }
grep -q "^Magic[[:space:]]*$magic" <<<"$dump" || { echo "FAIL: not $magic"; status=1; }
grep -q '^Subsystem[[:space:]]*00000002' <<<"$dump" || { echo "FAIL: not the GUI subsystem"; status=1; }
allowed=" KERNEL32.DLL USER32.DLL GDI32.DLL COMCTL32.DLL ADVAPI32.DLL CRYPT32.DLL WS2_32.DLL SHELL32.DLL MSVCRT.DLL "
while read -r dll; do
  upper=${dll^^}
  echo "imports $dll"
  [[ "$allowed" == *" $upper "* ]] || { echo "FAIL: imports $dll"; status=1; }
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
exit $status
