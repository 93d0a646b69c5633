#!/bin/bash
# wine-scenario.sh SCENARIO
# wine-scenario.sh prefix DIR
#
# Runs Tempovar.exe under Wine against a TLS service on 127.0.0.1:443 and
# checks one run end to end: the 32-bit program under 32-bit Wine, or the
# 64-bit one under 64-bit Wine (WINDOWS_ARCH, below). Meant to run inside
# tests/support/run-isolated.sh HOST (private network, mount and process
# namespaces, HOST -> 127.0.0.1, no CAP_SYS_TIME). Everything else is private
# to the run: an X server (Xvfb), a copy of a Wine prefix that trusts a test
# CA, and a command interpreter (the machine-wide ComSpec) that only records
# the command lines.
#
# "prefix DIR" makes that prefix once, for all scenarios: DIR/prefix (after
# wineboot: the test CA of DIR/certs in its ROOT store, DejaVu behind Tahoma
# for Persian, windows unmanaged, the machine-wide ComSpec and the web address
# opener the recorder C:\tempovar\recorder.exe) and DIR/certs. The scenarios find it
# through WINE_TEMPLATE.
#
# SCENARIO:
#   success      the dialog is measured (the difference shown is printed: the
#                test server answers its own clock, so the truth is 0 ms);
#                Enter runs date, time, the pause and tzutil; the
#                information box follows and the program ends
#   no-time      the service answers 500: the error box, no command, the end;
#                the program is stored as Clock.exe, which titles the box
#
# Each failure writes one line naming its reason to the debug output (Wine
# logs it with WINEDEBUG=warn+seh), a success none.
#   long-chunk   the service answers 200 with a chunk longer than its stated
#                size: no time, so the error box, no command, the end
#   cut-chunk    chunks cut after a chunk's data and a lone CR, then a proper
#                close: no time, the error box, no command, the end
#   cut-close    an answer that only the close ends, cut by a TCP close
#                without the TLS close notification: no time, the error box
#   huge         a 200 MB answer that begins with the time: measured and
#                applied as in success; the program's peak resident memory is
#                printed and kept under 100 MB
#   date-fails   the date command fails: the failure box, the dialog stays open
#   press-timing five presses (the zone command fails, so the dialog stays):
#                the second each time line names starts within 100 ms
#                (TIMING_LIMIT_MS) of the service's clock when the recorder
#                ran it; the errors printed beside the 50 ms goal (and
#                written to TIMING_OUT). Wine's start of a new process now and
#                then takes some 50 ms longer than usual, after anything the
#                program can see, so 50 ms is a goal, not the bound.
#   comspec      as success, with the user's own COMSPEC (HKCU\Environment)
#                naming another recorder and the machine-wide ComSpec its
#                recorder under %SystemRoot%: the machine-wide one runs the
#                press, the user's nothing
#   held-end     the program is stopped (SIGSTOP) as soon as it has made the
#                time line's interpreter, which it holds until the time line's
#                second, and killed: no interpreter is left behind, the time
#                line never runs (tried again when the line was let go first)
#   esc-stalled  the service never answers: Esc ends the program at once
#   clock-behind as success, with the program's clock (alone) ten years behind,
#                before its build date (libfaketime in the program's Wine
#                process): the 12-digit difference is shown (screenshot kept
#                in /tmp/tempovar-wine-clock-behind.png) and the date and time
#                lines name the service's date and time
#   link         Enter released on the focused link and a click on it open the
#                maker's site (Space does not); nothing else happens
#   service      against tempovar-service, 4321 ms ahead of this machine:
#                the difference shown is that lead plus at most the query's
#                time, and the service logged the answer it gave
#   date-orders  with the user's regional settings day-month-year ("."),
#                year-month-day ("-") and month-day-year ("/") in turn, a press
#                writes the date line in that order for the service's date
#   year-window  with regional settings whose two-digit years run up to 2029
#                (Wine's table of them changed; Wine has no user setting for
#                it): the service in 2031 gives the failure box and no
#                command, the service in 2029 runs the date, time and zone
#   installer    the installer installs silently; the Start menu shortcut and
#                the uninstall entry carry the right values; the installed
#                program runs the success scenario from Program Files; the
#                silent uninstaller takes away every file and registry key the
#                installer made, and Ombrix\ too unless another program of
#                the maker's is still in it
#   installer-replace  (64-bit build) in a 64-bit prefix with 32-bit support:
#                the 32-bit installer, the 64-bit one over it, the 32-bit one
#                over that; each install is complete, and the one before it
#                is gone (folder, Ombrix\, uninstall entry); after the
#                uninstall the prefix is as before
#
# Nothing here can wait for ever: every call of wine, the probe and xdotool
# runs under a time limit, every wait has a deadline, and the whole scenario
# ends within SCENARIO_LIMIT seconds (default 200, below ctest's limit for
# it). When a limit runs out the scenario fails and says what it was waiting
# for and what it saw: the probe's last output, the program's and Wine's
# output, the windows on the X side and on the Wine side, and a screenshot.
#
# Environment: WINDOWS_ARCH (x86, the default, or x64: the build the programs
# below come from), TEMPOVAR_EXE, RECORDER_EXE, PROBE_EXE (Windows programs),
# TLS_TEST_SERVER, MAKE_CERTS (Linux test tools), SERVICE_HOST, WINE_TEMPLATE
# (the directory "prefix" made); for service also TEMPOVAR_SERVICE; for
# year-window also YEAR_MAX_TOOL (two-digit-year-max.py); for
# installer also INSTALLER_EXE, VERSION (the version it installs) and
# SHELL_LINK_EXE (reads a shortcut); for installer-replace those and the 32-bit
# build's OTHER_TEMPOVAR_EXE and OTHER_INSTALLER_EXE; optionally
# SCREENSHOT, a PNG file to take of the measured dialog (success, date-fails),
# and SCENARIO_LIMIT, DIALOG_WAIT (seconds for the dialog to appear, default 60).
set -euo pipefail

scenario=$1
for v in TEMPOVAR_EXE RECORDER_EXE PROBE_EXE TLS_TEST_SERVER MAKE_CERTS SERVICE_HOST; do
  [ -n "${!v:-}" ] || { echo "wine-scenario: $v is not set" >&2; exit 2; }
done
if [ "$scenario" = installer ] || [ "$scenario" = installer-replace ]; then
  for v in INSTALLER_EXE VERSION SHELL_LINK_EXE; do
    [ -n "${!v:-}" ] || { echo "wine-scenario: $v is not set" >&2; exit 2; }
  done
fi
[ -x "$TLS_TEST_SERVER" ] || { echo "wine-scenario: no $TLS_TEST_SERVER (build the default preset first)" >&2; exit 2; }
limit=${SCENARIO_LIMIT:-200}
dialog_wait=${DIALOG_WAIT:-60}

# The build under test, from WINDOWS_ARCH (default x86); everything below
# runs "wine", the build's loader:
#   x86  the 32-bit program in a 32-bit prefix, under Debian's wine (its
#        32-bit loader).
#   x64  the 64-bit program in a 64-bit prefix, under wine64 alone, which needs
#        no 32-bit code from the kernel. It runs where no 32-bit code can run
#        (tests/support/refuse-ia32.py), as on a kernel without IA-32
#        emulation, so that whatever would need 32-bit code fails here too.
#        Only installer-replace, which installs the 32-bit program as well,
#        runs with 32-bit code, in a prefix of its own that has it.
arch=${WINDOWS_ARCH:-x86}
case $arch in
  x86) wine_arch=win32 wine_loader=/usr/lib/wine/wine needs_ia32=1 ;;
  x64) wine_arch=win64 wine_loader=/usr/lib/wine/wine64
       needs_ia32=$([ "$scenario" = installer-replace ] && echo 1 || echo 0) ;;
  *) echo "wine-scenario: unknown WINDOWS_ARCH $arch" >&2; exit 2 ;;
esac
[ "$scenario" != installer-replace ] || [ "$arch" = x64 ] ||
  { echo "wine-scenario: installer-replace runs in the 64-bit build (WINDOWS_ARCH=x64)" >&2; exit 2; }
if [ "$arch" = x64 ] && [ "$needs_ia32" = 0 ] && [ -z "${TEMPOVAR_IA32_REFUSED:-}" ]; then
  TEMPOVAR_IA32_REFUSED=1 exec python3 "$(dirname "$0")/../support/refuse-ia32.py" "$0" "$@"
fi

source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
# The scenario's name in its messages ("FAIL (SCENARIO) while STEP: ...",
# "SKIP (SCENARIO): ..."); its files in TEST_DIR; every step bounded, so the
# whole run's alarm is served within a few seconds of its limit.
test_start "$scenario" "$limit"
tmp=$TEST_DIR

# Wine runs a 32-bit program as 32-bit Linux code. A kernel without IA-32
# emulation refuses every 32-bit executable (execve fails with ENOEXEC, which
# the shell reports as status 126), and where 32-bit system calls are filtered
# out (seccomp: systemd's SystemCallArchitectures=native, refuse-ia32.py) a
# 32-bit program is killed at its first one (SIGSYS, status 159): a scenario
# that needs 32-bit code cannot run here, so it is skipped (status 77) and
# says why. A missing loader is a set-up fault instead.
if [ "$needs_ia32" = 1 ]; then
  [ -e /lib/ld-linux.so.2 ] || { echo "wine-scenario: no /lib/ld-linux.so.2 (libc6:i386 is not installed)" >&2; exit 2; }
  i386=0
  /lib/ld-linux.so.2 --version > /dev/null 2>&1 || i386=$?
  case $i386 in
    126) why="this kernel does not run 32-bit programs (IA-32 emulation is off)" ;;
    159) why="32-bit programs are killed here at their first system call (32-bit system calls are filtered out)" ;;
    *) why= ;;
  esac
  [ -z "$why" ] || test_skip "$why, so Wine cannot run the 32-bit Windows program"
fi
if [ "$scenario" = installer-replace ]; then
  for v in OTHER_TEMPOVAR_EXE OTHER_INSTALLER_EXE; do
    [ -f "${!v:-}" ] || { echo "wine-scenario: no $v (${!v:-unset}): build the win32 preset first" >&2; exit 2; }
  done
fi
test_need_cmd wine wine
test_need_cmd xdotool xdotool

# The texts the program shows (UTF-8).
CAPTION=$TEST_DIALOG_CAPTION
FETCHING='درحال دریافت تاریخ و ساعت جهانی...'
APPLY='بروزرسانی ساعت سیستم با ساعت جهانی'
UNIT=' میلی ثانیه'
MSG_CONNECTION_FAILED='لطفا اتصال خود را با اینترنت بررسی کنید و مجدد نرم افزار را اجرا کنید.'
MSG_APPLY_SUCCEEDED='تاریخ و ساعت سیستم شما با موفقیت تنظیم شد.'
MSG_APPLY_FAILED='متاسفانه نتوانستیم تاریخ سیستم شما را تنظیم کنیم. لطفا به پشتیبانی پیام دهید.'

# The 64-bit loader as "wine" (Debian's wine runs its 32-bit one, which would
# start wine64 for a 64-bit program); the programs it starts use it too.
if [ "$arch" = x64 ]; then
  mkdir -p "$tmp/bin"
  printf '#!/bin/sh\nexec %s "$@"\n' "$wine_loader" > "$tmp/bin/wine"
  chmod +x "$tmp/bin/wine"
  export PATH=$tmp/bin:$PATH WINELOADER=$wine_loader
fi
last_probe="(none yet)"
seen=             # what a wait saw last, when it is not the probe's

# Everything else that tells why a step did not come, after the logs.
diagnose() {
  echo "--- the probe's last output: $last_probe"
  [ -z "$seen" ] || echo "--- last seen: $seen"
  [ ! -e "${cmd:-}/commands.log" ] || { echo "--- recorded commands:"; cat "$cmd/commands.log"; }
  echo "--- processes:"
  ps -eo pid,stat,etime,wchan:24,args 2>/dev/null | sed 's/^/  /'
  echo "--- load: $(cat /proc/loadavg)"
  if [ -n "${DISPLAY:-}" ]; then
    test_x_windows
    echo "--- Wine windows:"
    WINEDEBUG=-all timeout -k 2 15 wine "$tmp/run/probe.exe" windows 2>/dev/null | tr -d '\r' | sed 's/^/  /' ||
      echo "  (the probe did not answer)"
    local shot=/tmp/tempovar-wine-$scenario-failure.png
    timeout 10 /usr/bin/import -window root "$shot" 2>/dev/null && echo "--- screenshot: $shot"
  fi
}
test_log "$tmp/program.log" "$tmp/setup.log" "$tmp/server.log" "$tmp/probe.log"
test_on_fail diagnose

# wait_until SECONDS WHAT COMMAND...: test_wait_for, with the wait as the step.
wait_until() {
  test_step "waiting for $2"
  test_wait_for "$@"
}

export HOME=$tmp/home WINEPREFIX=$tmp/prefix WINEARCH=$wine_arch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$HOME" "$tmp/run"
# Wine's server, and whatever it still runs, of the prefix in use.
test_on_exit 'timeout -k 2 10 wineserver -k 2> /dev/null'

# A private X server on a display that is free.
test_step "starting Xvfb"
test_xvfb 1024x768x24

# wine_quiet SECONDS WHAT ARGS...: one Wine set-up command, bounded, logged.
wine_quiet() {
  local seconds=$1 what=$2
  shift 2
  test_step "$what"
  test_bounded "$seconds" "$what" wine "$@" >>"$tmp/setup.log" 2>&1 || test_fail "$what failed"
}

# wine_read SECONDS WHAT ARGS...: wine_quiet for a command that only reads the
# prefix (reg export). Wine has been seen, once in a CI run with other
# scenarios beside it, to fail to start its own reg.exe right after an
# uninstall and to hand the name to start.exe instead ("Application could not
# be started"); such a start is tried once more, and the log keeps both.
wine_read() {
  local seconds=$1 what=$2 lines
  shift 2
  test_step "$what"
  lines=$(wc -l 2>/dev/null < "$tmp/setup.log" || echo 0)
  test_bounded "$seconds" "$what" wine "$@" >>"$tmp/setup.log" 2>&1 && return
  tail -n +"$((lines + 1))" "$tmp/setup.log" | grep -q 'Application could not be started' ||
    test_fail "$what failed"
  echo "$what: Wine could not start the program; once more" >>"$tmp/setup.log"
  test_bounded "$seconds" "$what" wine "$@" >>"$tmp/setup.log" 2>&1 || test_fail "$what failed"
}

# Where the machine-wide environment is kept (its ComSpec names the
# interpreter the program runs).
machine_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

# A prefix made once for all the scenarios (wine-scenario.sh prefix DIR):
# wineboot, a fresh test CA in its ROOT store, the settings below; each
# scenario works on a copy of it (WINE_TEMPLATE).
if [ "$scenario" = prefix ]; then
  template=$2
  rm -rf "$template"
  mkdir -p "$template"
  export WINEPREFIX=$template/prefix
  echo "$(date -u +%T) creating the Wine prefix"
  wine_quiet 120 "creating the Wine prefix (wineboot)" wineboot -i
  test_step "waiting for Wine to settle after wineboot"
  test_bounded 60 "wineserver -w after wineboot" wineserver -w

  # Trust a fresh test CA: its certificate as a "Blob" in the user's ROOT
  # store (property 32 = the encoded certificate, flags 1, length, DER bytes).
  test_step "making the test certificates"
  test_bounded 60 "making the test certificates" bash "$MAKE_CERTS" "$template/certs" "$SERVICE_HOST" >/dev/null 2>&1
  openssl x509 -in "$template/certs/ca.crt" -outform DER -out "$tmp/ca.der"
  sha1=$(openssl x509 -in "$template/certs/ca.crt" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr a-f A-F)
  length=$(stat -c %s "$tmp/ca.der")
  le32() { printf '%02x,%02x,%02x,%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
  blob="$(le32 32),$(le32 1),$(le32 "$length"),$(od -An -v -tx1 "$tmp/ca.der" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n"Blob"=hex:%s\r\n' \
    "$sha1" "$blob" > "$tmp/ca.reg"
  wine_quiet 60 "importing the test CA (regedit)" regedit /s "Z:${tmp//\//\\}\\ca.reg"

  # Persian letters through DejaVu behind the dialog font.
  wine_quiet 60 "linking DejaVu behind Tahoma (reg add)" reg add \
    'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
    /t REG_MULTI_SZ /d 'DejaVuSans.ttf,DejaVu Sans' /f
  # No window manager runs here: with windows left unmanaged, Wine does not
  # wait (2 s) for one to withdraw a window that is hidden.
  wine_quiet 60 "leaving windows unmanaged (reg add)" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
  # COMSPEC, and the opener of web addresses, is the recorder, which logs
  # beside itself (commands.log) and takes its exit statuses from there (status).
  mkdir -p "$WINEPREFIX/drive_c/tempovar"
  cp "$RECORDER_EXE" "$WINEPREFIX/drive_c/tempovar/recorder.exe"
  wine_quiet 60 "opening web addresses with the recorder (reg add)" reg add 'HKCR\https\shell\open\command' /ve \
    /d '"C:\tempovar\recorder.exe" "%1"' /f
  # The program takes its interpreter from the machine-wide environment only.
  wine_quiet 60 "setting the machine-wide ComSpec (reg add)" reg add "$machine_environment" /v ComSpec \
    /t REG_EXPAND_SZ /d 'C:\tempovar\recorder.exe' /f
  test_step "waiting for Wine to settle after the settings"
  test_bounded 60 "wineserver -w after the settings" wineserver -w
  echo "PASS (prefix in $template)"
  exit 0
fi

[ -d "${WINE_TEMPLATE:-}/prefix" ] || { echo "wine-scenario: no prefix in WINE_TEMPLATE (${WINE_TEMPLATE:-unset}): run the scenario \"prefix\" first" >&2; exit 2; }
if [ "$scenario" = installer-replace ]; then
  # A 64-bit prefix that runs 32-bit programs too (the template has none of
  # that: it was made where 32-bit code cannot run).
  echo "$(date -u +%T) creating a 64-bit Wine prefix with 32-bit support"
  wine_quiet 120 "creating the Wine prefix (wineboot)" wineboot -i
  test_step "waiting for Wine to settle after wineboot"
  test_bounded 60 "wineserver -w after wineboot" wineserver -w
else
  test_step "copying the prefix"
  cp -a "$WINE_TEMPLATE/prefix" "$WINEPREFIX"
fi
certs=$WINE_TEMPLATE/certs
cmd=$WINEPREFIX/drive_c/tempovar
# Message boxes are titled with the executable's name.
title=Tempovar
[ "$scenario" = no-time ] && title=Clock
cp "$TEMPOVAR_EXE" "$tmp/run/$title.exe"
cp "$PROBE_EXE" "$tmp/run/probe.exe"

# The user's own COMSPEC (HKCU\Environment, which any program of the user can
# set) names a recorder of its own; the machine-wide ComSpec names the one
# that is run, under %SystemRoot%.
if [ "$scenario" = comspec ]; then
  user_cmd=$cmd/user
  cmd=$WINEPREFIX/drive_c/windows/tempovar
  mkdir -p "$user_cmd" "$cmd"
  cp "$RECORDER_EXE" "$user_cmd/recorder.exe"
  cp "$RECORDER_EXE" "$cmd/recorder.exe"
  user_comspec='C:\tempovar\user\recorder.exe'
  wine_quiet 60 "setting the user's COMSPEC (reg add)" reg add 'HKCU\Environment' /v COMSPEC /d "$user_comspec" /f
  wine_quiet 60 "setting the machine-wide ComSpec under %SystemRoot% (reg add)" reg add "$machine_environment" \
    /v ComSpec /t REG_EXPAND_SZ /d '%SystemRoot%\tempovar\recorder.exe' /f
fi

# Wine reads the two-digit year window from its own locale table, at the
# start of its server: this run's Wine gets a copy that ends the window in
# 2029 (older Windows's default; recent ones end it in 2049), bound over the
# table in this private mount namespace only.
if [ "$scenario" = year-window ]; then
  wine_nls=/usr/share/wine/nls/locale.nls
  [ -f "$wine_nls" ] || test_fail "no Wine locale table at $wine_nls"
  [ -f "${YEAR_MAX_TOOL:-}" ] || { echo "wine-scenario: YEAR_MAX_TOOL is not set" >&2; exit 2; }
  test_step "changing Wine's two-digit year window"
  python3 -B "$YEAR_MAX_TOOL" "$wine_nls" "$tmp/locale.nls" 2029 || test_fail "Wine's locale table could not be changed"
  mount --bind "$tmp/locale.nls" "$wine_nls" || test_fail "the changed locale table could not be bound over Wine's"
fi

# Wine's desktop comes up before the program starts, and stays up until the
# end. A program started while Wine is still bringing up its server and its
# desktop (explorer.exe /desktop) could leave the X server grabbed for good:
# no X client could connect any more while every Wine thread sat idle (seen
# in about one run in six of a program that shows its box at once).
test_step "bringing up Wine's desktop"
wine "$tmp/run/probe.exe" hold >"$tmp/hold.out" 2>>"$tmp/probe.log" &
test_track $!
held() { grep -q held "$tmp/hold.out"; }
wait_until 60 "Wine's desktop (probe hold)" held

server_args=(--cert "$certs/good.crt" --key "$certs/good.key" --port 443
             --record "$tmp/request" --ready "$tmp/ready")
# The service's time three days ahead of this machine's: the date lines must
# name the corrected date, not the machine's.
ahead_ms=$((3 * 86400 * 1000))
case $scenario in
  success | date-fails | link | installer | installer-replace | clock-behind | comspec | held-end) ;;
  press-timing) server_args+=(--offset-ms "$ahead_ms") ;;
  # The canned answers the Linux suite sends too.
  no-time | long-chunk | cut-chunk) test_answer "$scenario" "$tmp/answer"; server_args+=(--respond "$tmp/answer") ;;
  cut-close) test_answer cut-close "$tmp/answer"; server_args+=(--respond "$tmp/answer" --no-close-notify) ;;
  huge)
    # The time now, then spaces up to the length, made by the server as it sends them.
    huge_size=$((200 * 1024 * 1024))
    now=$(date +%s%3N)
    printf 'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' "$huge_size" "$now" > "$tmp/answer"
    server_args+=(--respond "$tmp/answer" --pad $((huge_size - ${#now}))) ;;
  esc-stalled) server_args+=(--stall before-handshake) ;;
  service) ;;
  date-orders)
    body=$(($(date +%s%3N) + ahead_ms))
    printf 'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' "${#body}" "$body" > "$tmp/answer"
    server_args+=(--respond "$tmp/answer") ;;
  year-window)
    # Noon UTC on 15 June, years ahead: first 2031, then 2029 (below).
    answer_at() {
      answer_seconds=$(date -u -d "$1-06-15 12:00:00" +%s)
      printf 'HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n%s' \
        "$((answer_seconds * 1000))" > "$tmp/answer"
    }
    answer_at 2031
    server_args+=(--respond "$tmp/answer") ;;
  *) echo "wine-scenario: unknown scenario $scenario" >&2; exit 2 ;;
esac
# The recorder's exit status and delay for a command (recorder.cpp).
[ "$scenario" = date-fails ] && echo "date 1 0" > "$cmd/status"
[ "$scenario" = press-timing ] && echo "tzutil 1 0" > "$cmd/status"
# The date line's interpreter stays 2 s, so that it is seen.
[ "$scenario" = held-end ] && echo "date 0 2000" > "$cmd/status"

echo "$(date -u +%T) starting the TLS service"
test_step "starting the TLS service"
if [ "$scenario" = service ]; then
  [ -x "${TEMPOVAR_SERVICE:-}" ] || { echo "wine-scenario: no tempovar-service (TEMPOVAR_SERVICE)" >&2; exit 2; }
  # This machine's clock as it is, whatever the kernel says of its synchronisation.
  "$TEMPOVAR_SERVICE" --cert "$certs/good.crt" --key "$certs/good.key" --port 443 --offset-ms 4321 \
    --serve-untrusted-clock --ready "$tmp/ready" 2>"$tmp/server.log" &
else
  "$TLS_TEST_SERVER" "${server_args[@]}" 2>"$tmp/server.log" &
fi
test_track $!
service_pid=$!
wait_until 20 "the TLS test server to listen" test -s "$tmp/ready"

# probe ARGS...: runs the probe; its output in $probed (and $last_probe). A
# probe that does not end within its limit fails the scenario.
probed=
probe() {
  local status=0
  test_bounded 20 "the probe ($1)" wine "$tmp/run/probe.exe" "$@" >"$tmp/probe.out" 2>>"$tmp/probe.log" || status=$?
  probed=$(tr -d '\r' < "$tmp/probe.out")
  last_probe="probe $* (status $status): $(tr '\n' ';' <<<"$probed")"
  return "$status"
}
# value KEY TEXT: the value of KEY=... in TEXT.
value() { printf '%s\n' "$2" | sed -n "s/^$1=//p"; }
dialog_state() { probe dialog "$CAPTION" && state=$probed && [ -n "$state" ]; }
measured() { dialog_state && [ "$(value button_enabled "$state")" = 1 ]; }
box_shown() { probe box "$title" && box=$probed && [ -n "$box" ]; }
box_in_front() { box_shown && [ "$(value foreground "$box")" = 1 ]; }
in_front() { probe foreground && [ "$(value title "$probed")" = "$1" ]; }
# key_to NAME KEY: gives KEY to the window named NAME once Wine has it in front.
key_to() {
  local w
  test_find_window "$1" || test_fail "no window named $1 on the X side"
  w=$TEST_WINDOW
  # Focus moved by X alone does not make the window active for Wine: move the
  # X focus away and back, so that Wine activates it on the way in.
  ! test_find_window "$CAPTION" || test_xdo windowfocus --sync "$TEST_WINDOW"
  test_xdo windowfocus --sync "$w"
  wait_until 10 "Wine to bring \"$1\" to the front" in_front "$1"
  test_xdo key "$2"
}

desktop_complete() { probe windows && grep -q 'class=Shell_TrayWnd' <<<"$probed"; }
wait_until 60 "Wine's desktop to be complete" desktop_complete

program=
program_ended() { ! kill -0 "$program" 2>/dev/null; }
# Watched from the X side first: a second Wine process starting while the
# program starts can race it for Wine's desktop window.
dialog_mapped() { test_find_window "$CAPTION"; }
dialog_or_end() { dialog_mapped || program_ended; }

# The program's debug output (what it wrote with OutputDebugStringW): one line
# naming the reason ($1) of a failed query, none when a time came.
expect_debug_output() {
  local lines
  mapfile -t lines < <(grep -a ':OutputDebugStringA "' "$tmp/program.log" | tr -d '\r')
  if [ -z "$1" ]; then
    [ "${#lines[@]}" -eq 0 ] || test_fail "debug output after a time: ${lines[*]}"
    return
  fi
  [ "${#lines[@]}" -eq 1 ] || test_fail "expected one line of debug output, got ${#lines[@]}: ${lines[*]}"
  [[ ${lines[0]} == *":OutputDebugStringA \"tempovar: https://$SERVICE_HOST/api/public/trading-view/time: $1\\n\"" ]] ||
    test_fail "debug output: ${lines[0]}"
  echo "debug output: ${lines[0]#*OutputDebugStringA }"
}

# The program and the folder it is started in: a copy of it, or the installed one.
program_exe=$title.exe
program_dir=$tmp/run
# With the clock behind, the program's Wine process alone gets a wall clock
# ten years behind (libfaketime reaches Wine's clock: its ntdll reads the
# time through the C library); the monotonic clocks stay real.
program_env=()
if [ "$scenario" = clock-behind ]; then
  [ "$arch" = x64 ] || test_skip "libfaketime for the 32-bit Wine (libfaketime:i386) is not set up; the 64-bit build runs it"
  libfaketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
  [ -r "$libfaketime" ] || test_skip "libfaketime is not installed (package libfaketime)"
  program_env=(env LD_PRELOAD="$libfaketime" FAKETIME=-3650d DONT_FAKE_MONOTONIC=1)
fi

# start_program: starts the program and waits for its dialog to be readable.
start_program() {
  echo "$(date -u +%T) starting the program"
  # warn+seh: Wine logs what the program writes with OutputDebugStringW (as
  # OutputDebugStringA "<text>\n"), so the debug output lands in program.log too.
  (cd "$program_dir" && WINEDEBUG=-all,err+all,warn+seh exec "${program_env[@]}" wine "$program_exe") \
    >>"$tmp/program.log" 2>&1 &
  program=$!
  test_track "$program"
  wait_until "$dialog_wait" "the dialog to appear" dialog_or_end
  if program_ended; then
    local status=0
    wait "$program" || status=$?
    test_fail "the program ended (status $status) before its dialog appeared"
  fi
  wait_until 30 "the dialog to be readable" dialog_state
  echo "$(date -u +%T) the dialog is up"
  # The build's Wine runs it: a 64-bit program in the 64-bit loader.
  local loader
  loader=$(readlink "/proc/$program/exe" || true)
  [ "$loader" = "$wine_loader" ] || test_fail "the program runs in ${loader:-no process}, not in $wine_loader"
  # Right to left and an application window; the fields sit on the left.
  local exstyle
  exstyle=$(value exstyle "$state")
  [ $((exstyle & 0x00440000)) -eq $((0x00440000)) ] || test_fail "extended style $exstyle"
  [ "$(value field_left_of_middle "$state")" = 1 ] || test_fail "the layout is not mirrored"
}

expect_box() {  # expect_box TEXT: the box is there, in front, owned by the dialog, with TEXT
  wait_until 30 "the message box" box_shown
  [ "$(value text "$box")" = "$1" ] || test_fail "box text: $(value text "$box")"
  [ "$(value owner "$box")" = "$CAPTION" ] || test_fail "box owner: $(value owner "$box")"
  wait_until 10 "the message box to come to the front" box_in_front
}

wait_measured() {
  wait_until 60 "the measurement" measured
  [ "$(value button "$state")" = "$APPLY" ] || test_fail "button: $(value button "$state")"
  [[ "$(value difference "$state")" =~ ^[0-9]+"$UNIT"$ ]] || test_fail "difference: $(value difference "$state")"
  for field in system world; do
    [[ "$(value $field "$state")" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] ||
      test_fail "$field: $(value $field "$state")"
  done
  [ "$(value focus "$state")" = 1002 ] || test_fail "focus on $(value focus "$state")"
}

# press_and_expect_success: Enter on the measured dialog; the information box,
# dismissed; the program ends.
press_and_expect_success() {
  key_to "$CAPTION" Return
  expect_box "$MSG_APPLY_SUCCEEDED"
  key_to "$title" Return
  wait_until 20 "the program to end after the success box" program_ended
}

# The installer's places: the program's folder, the Start menu shortcut for
# every user, the uninstall entry.
shortcut='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tempovar.lnk'
shortcut_unix="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tempovar.lnk"
# use_build BUILD: the installer, the program it installs and its places, for
# BUILD (x86 or x64): the build under test's, or the other build's
# (OTHER_INSTALLER_EXE, OTHER_TEMPOVAR_EXE). The 32-bit program in a 64-bit
# prefix lives in Program Files (x86) and the registry's 32-bit view.
use_build() {
  local program_files='Program Files' view=
  if [ "$1" = x86 ] && [ "$WINEARCH" = win64 ]; then
    program_files='Program Files (x86)' view='\WOW6432Node'
  fi
  if [ "$1" = "$arch" ]; then
    installer_exe=${INSTALLER_EXE:-} built_exe=$TEMPOVAR_EXE
  else
    installer_exe=$OTHER_INSTALLER_EXE built_exe=$OTHER_TEMPOVAR_EXE
  fi
  install_dir="C:\\$program_files\\Ombrix\\Tempovar"
  install_unix="$WINEPREFIX/drive_c/$program_files/Ombrix/Tempovar"
  uninstall_key="HKLM\\Software$view\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tempovar"
  # What Add/Remove Programs reads, as NAME|TYPE|DATA.
  uninstall_entry=(
    "DisplayName|REG_SZ|Tempovar"
    "Publisher|REG_SZ|Ombrix"
    "DisplayVersion|REG_SZ|${VERSION:-}"
    "DisplayIcon|REG_SZ|$install_dir\Tempovar.exe,0"
    "InstallLocation|REG_SZ|$install_dir"
    "UninstallString|REG_SZ|\"$install_dir\Uninstall.exe\""
    "QuietUninstallString|REG_SZ|\"$install_dir\Uninstall.exe\" /S"
    "NoModify|REG_DWORD|0x1"
    "NoRepair|REG_DWORD|0x1"
  )
}
use_build "$arch"

# snapshot NAME: the prefix's files (under drive_c) in $tmp/NAME.files and its
# registry keys (HKLM and HKCU, exported by reg) in $tmp/NAME.keys, sorted. The
# certificate stores (in both registry views of a 64-bit prefix) are left out:
# Wine fills them in when the program first opens them for its TLS
# connection. So is the harness's own folder (C:\tempovar, where the recorder
# logs the press).
snapshot() {
  local root
  (cd "$WINEPREFIX/drive_c" && find . -path ./tempovar -prune -o -print | sort) > "$tmp/$1.files"
  for root in HKLM HKCU; do
    wine_read 60 "exporting $root ($1)" reg export "$root" "Z:${tmp//\//\\}\\$1-$root.reg" /y
  done
  for root in HKLM HKCU; do
    iconv -f UTF-16 -t UTF-8 "$tmp/$1-$root.reg" | tr -d '\r' | sed -n 's/^\[\(.*\)\]$/\1/p'
  done | grep -Ev '^HKEY_[A-Z_]*\\Software\\(Wow6432Node\\)?Microsoft\\SystemCertificates\\' | sort > "$tmp/$1.keys"
}

# The installed files there are not, in $seen; status 0 when none.
installed() {
  local file missing=()
  for file in "$install_unix/Tempovar.exe" "$install_unix/Uninstall.exe" "$shortcut_unix"; do
    [ -f "$file" ] || missing+=("${file#"$WINEPREFIX/"}")
  done
  seen="missing: ${missing[*]}"
  [ ${#missing[@]} -eq 0 ]
}

# install_and_check: the silent install; the files, the uninstall entry and
# the shortcut it made.
install_and_check() {
  echo "$(date -u +%T) installing"
  wine_quiet 120 "the silent install (setup /S)" "$installer_exe" /S
  wait_until 10 "the installed program, its uninstaller and its shortcut" installed
  seen=
  [ "$(cd "$install_unix" && ls -A | tr '\n' ' ')" = "Tempovar.exe Uninstall.exe " ] ||
    test_fail "installed files: $(cd "$install_unix" && ls -A | tr '\n' ' ')"
  cmp -s "$built_exe" "$install_unix/Tempovar.exe" || test_fail "the installed Tempovar.exe is not the built one"

  test_step "reading the uninstall entry"
  test_bounded 20 "reg query (the uninstall entry)" wine reg query "$uninstall_key" >"$tmp/entry" 2>>"$tmp/setup.log" ||
    test_fail "no uninstall entry $uninstall_key"
  local entry expected
  entry=$(tr -d '\r' < "$tmp/entry" | sed -n 's/^    \(.*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1|\2|\3/p' | sort)
  expected=$(printf '%s\n' "${uninstall_entry[@]}" | sort)
  [ "$entry" = "$expected" ] || test_fail "uninstall entry: $(tr '\n' ';' <<<"$entry") expected: $(tr '\n' ';' <<<"$expected")"

  test_step "reading the Start menu shortcut"
  test_bounded 20 "shell-link.exe" wine "$SHELL_LINK_EXE" "$shortcut" >"$tmp/link.out" 2>>"$tmp/setup.log" ||
    test_fail "the Start menu shortcut cannot be read"
  local link
  link=$(tr -d '\r' < "$tmp/link.out")
  [ "$(value target "$link")" = "$install_dir\Tempovar.exe" ] && [ "$(value directory "$link")" = "$install_dir" ] &&
    [ -z "$(value arguments "$link")" ] || test_fail "shortcut: $(tr '\n' ';' <<<"$link")"
  echo "$(date -u +%T) installed"
}

# What the uninstaller has not taken away yet, in $seen; status 0 when nothing.
# It copies itself into the temporary folder, starts the copy and returns at
# once: it is done when that copy has ended and the program's folder, the
# shortcut and the uninstall entry are gone.
uninstalled() {
  local left=()
  ! pgrep -f '\\~nsu[^\\]*\.tmp\\' >/dev/null || left+=("its running copy")
  [ ! -e "$install_unix" ] || left+=("the program's folder")
  [ ! -e "$shortcut_unix" ] || left+=("the shortcut")
  if [ ${#left[@]} -eq 0 ]; then  # reg is slower: only when all else is done
    ! test_bounded 20 "reg query (the uninstall entry)" wine reg query "$uninstall_key" >/dev/null 2>&1 ||
      left+=("the uninstall entry")
  fi
  seen="left: ${left[*]}"
  [ ${#left[@]} -eq 0 ]
}

uninstall_silently() {
  echo "$(date -u +%T) uninstalling"
  wine_quiet 60 "the silent uninstall (Uninstall.exe /S)" "$install_dir\Uninstall.exe" /S
  wait_until 60 "the uninstaller to take the program away" uninstalled
  seen=
  echo "$(date -u +%T) uninstalled"
}

# as_before_install: the prefix's files and keys after the uninstall
# (snapshot after-uninstall) are those before the install.
as_before_install() {
  local new lost
  test_step "comparing the prefix after the uninstall with before the install"
  # The uninstaller's copy of itself stays in the temporary folder until
  # Windows restarts; nothing else may differ.
  new=$(comm -13 "$tmp/before-install.files" "$tmp/after-uninstall.files" |
        grep -vE '^\./users/[^/]+/Temp/~nsu[^/]*\.tmp(/[^/]+\.exe)?$' || true)
  lost=$(comm -23 "$tmp/before-install.files" "$tmp/after-uninstall.files")
  [ -z "$new$lost" ] || test_fail "files, new: ${new:-none}; lost: ${lost:-none}"
  new=$(comm -13 "$tmp/before-install.keys" "$tmp/after-uninstall.keys")
  lost=$(comm -23 "$tmp/before-install.keys" "$tmp/after-uninstall.keys")
  [ -z "$new$lost" ] || test_fail "registry keys, new: ${new:-none}; lost: ${lost:-none}"
  echo "$(date -u +%T) the prefix is as before the install" \
       "($(wc -l < "$tmp/after-uninstall.files") files, $(wc -l < "$tmp/after-uninstall.keys") keys)"
}

if [ "$scenario" = installer-replace ]; then
  # What is left of the program whose places use_build set, in $seen; status
  # 0 when nothing: its folder, the maker's folder it was in, its uninstall
  # entry.
  taken_away() {
    local left=()
    [ ! -e "$install_unix" ] || left+=("its folder")
    [ ! -e "${install_unix%/Tempovar}" ] || left+=("the maker's folder")
    ! test_bounded 20 "reg query (the uninstall entry)" wine reg query "$uninstall_key" >/dev/null 2>&1 ||
      left+=("its uninstall entry")
    seen="left: ${left[*]}"
    [ ${#left[@]} -eq 0 ]
  }
  snapshot before-install
  # The 32-bit program, the 64-bit one over it, the 32-bit one over that: each
  # install is as complete as on its own, and the program installed before is
  # gone, wherever it was.
  used_build=
  for build in x86 x64 x86; do
    use_build "$build"
    install_and_check
    if [ -n "$used_build" ]; then
      use_build "$used_build"
      wait_until 10 "the $used_build program to be taken away by the $build installer" taken_away
      seen=
      echo "$(date -u +%T) the $used_build program is gone"
      use_build "$build"
    fi
    used_build=$build
  done
  uninstall_silently
  snapshot after-uninstall
  as_before_install
  echo "PASS ($scenario)"
  exit 0
fi

if [ "$scenario" = date-orders ]; then
  # The settings the command interpreter reads its date in: order code,
  # separator and short date pattern; then the date command's form of a day.
  orders=("1|.|dd.MM.yyyy|%d.%m.%y" "2|-|yyyy-MM-dd|%y-%m-%d" "0|/|M/d/yyyy|%m/%d/%y")
  for order in "${orders[@]}"; do
    IFS='|' read -r idate sdate pattern form <<<"$order"
    wine_quiet 60 "setting the date order $pattern (reg add)" reg add 'HKCU\Control Panel\International' \
      /v iDate /d "$idate" /f
    wine_quiet 60 "setting the date separator (reg add)" reg add 'HKCU\Control Panel\International' \
      /v sDate /d "$sdate" /f
    wine_quiet 60 "setting the short date (reg add)" reg add 'HKCU\Control Panel\International' \
      /v sShortDate /d "$pattern" /f
    rm -f "$cmd/commands.log"
    start_program
    wait_measured
    press_and_expect_success
    expect_debug_output ""
    mapfile -t lines < "$cmd/commands.log"
    [ ${#lines[@]} -eq 3 ] || test_fail "commands ($pattern): ${lines[*]}"
    # The service's date at the moment the date command ran (within 2 s).
    ran=${lines[0]%%$'\t'*}
    expected=$(date -d "@$(((ran + ahead_ms) / 1000))" "+$form")
    earlier=$(date -d "@$(((ran + ahead_ms) / 1000 - 2))" "+$form")
    [[ "${lines[0]}" == *"/c date $expected" || "${lines[0]}" == *"/c date $earlier" ]] ||
      test_fail "date line for $pattern: ${lines[0]} (expected date $expected)"
    echo "$pattern: ${lines[0]#*$'\t'}"
  done
  echo "PASS ($scenario)"
  exit 0
fi

if [ "$scenario" = year-window ]; then
  # What the Windows API gives every program of this prefix now.
  probe calendar || test_fail "the probe could not read the calendar"
  [ "$(value two_digit_year_max "$probed")" = 2029 ] || test_fail "two-digit year window: $(tr '\n' ' ' <<<"$probed")"
  echo "the user's calendar $(value calendar "$probed"): two-digit years up to $(value two_digit_year_max "$probed")"

  # 2031 would be read as 1931: refused, after the pause, with no command.
  start_program
  wait_measured
  key_to "$CAPTION" Return
  expect_box "$MSG_APPLY_FAILED"
  [ ! -e "$cmd/commands.log" ] || test_fail "commands ran for a date in 2031: $(cat "$cmd/commands.log")"
  key_to "$title" Return
  box_gone() { ! box_shown; }
  wait_until 10 "the box to go" box_gone
  wait_until 10 "the dialog to answer after the refused date" dialog_state
  [ "$(value button_enabled "$state")" = 1 ] || test_fail "the button is disabled after a refused date"
  key_to "$CAPTION" Escape
  wait_until 20 "the program to end after Esc" program_ended
  [ ! -e "$cmd/commands.log" ] || test_fail "commands ran for a date in 2031: $(cat "$cmd/commands.log")"
  echo "2031: refused, no command"

  # 2029 is read right: the date, the time and the zone run.
  test_step "restarting the TLS service in 2029"
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  answer_at 2029
  rm -f "$tmp/ready"
  "$TLS_TEST_SERVER" "${server_args[@]}" 2>>"$tmp/server.log" &
  test_track $!
  wait_until 20 "the TLS test server to listen again" test -s "$tmp/ready"
  start_program
  wait_measured
  press_and_expect_success
  mapfile -t lines < "$cmd/commands.log"
  [ ${#lines[@]} -eq 3 ] || test_fail "commands: ${lines[*]}"
  # Local time of Wine's zone (the machine's), a few seconds past the answer.
  [[ "${lines[0]}" == *"/c date $(date -d "@$answer_seconds" +%m/%d/%y)" ]] || test_fail "date line: ${lines[0]}"
  [[ "${lines[1]}" =~ /c\ time\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || test_fail "time line: ${lines[1]}"
  echo "2029: ${lines[0]#*$'\t'}, ${lines[1]#*$'\t'}, ${lines[2]#*$'\t'}"
  echo "PASS ($scenario)"
  exit 0
fi

if [ "$scenario" = press-timing ]; then
  start_program
  wait_measured
  presses=5
  box_gone() { ! box_shown; }
  for ((press = 1; press <= presses; press++)); do
    key_to "$CAPTION" Return
    expect_box "$MSG_APPLY_FAILED"
    key_to "$title" Return
    wait_until 10 "the box to go (press $press)" box_gone
  done
  key_to "$CAPTION" Escape
  wait_until 20 "the program to end after Esc" program_ended
  mapfile -t lines < "$cmd/commands.log"
  [ ${#lines[@]} -eq $((3 * presses)) ] || test_fail "commands: ${lines[*]}"
  : > "$tmp/errors"
  for ((press = 1; press <= presses; press++)); do
    date_line=$(tr -d '\r' <<<"${lines[$((3 * press - 3))]}")
    time_line=$(tr -d '\r' <<<"${lines[$((3 * press - 2))]}")
    [[ $date_line =~ /c\ date\ ([0-9]{2})/([0-9]{2})/([0-9]{2})$ ]] || test_fail "date line: $date_line"
    day="20${BASH_REMATCH[3]}-${BASH_REMATCH[1]}-${BASH_REMATCH[2]}"
    [[ $time_line =~ ^([0-9]+)$'\t'.*/c\ time\ ([0-9]{2}:[0-9]{2}:[0-9]{2})$ ]] || test_fail "time line: $time_line"
    ran=${BASH_REMATCH[1]}
    named=$(date -d "$day ${BASH_REMATCH[2]}" +%s)
    echo $((named * 1000 - ran - ahead_ms)) >> "$tmp/errors"
  done
  test_time_errors "$tmp/errors" "${TIMING_LIMIT_MS:-100}" \
    "time line errors under Wine (ms, + = set ahead of the service)" 50
  echo "PASS ($scenario)"
  exit 0
fi

if [ "$scenario" = held-end ]; then
  # The recorders that run now: Linux process ids, or (after probe
  # processes) Windows ones.
  linux_recorders() { pgrep -f 'recorder\.exe' || true; }
  windows_recorders() { sed -n 's/^process=\([0-9]*\) [0-9]* recorder\.exe$/\1/p' <<<"$probed"; }
  # The stop comes within a few milliseconds, the time line's release up to a
  # second after the interpreter was made: a press whose time line was let go
  # first is tried again.
  for ((attempt = 1; ; attempt++)); do
    rm -f "$cmd/commands.log"
    start_program
    wait_measured
    key_to "$CAPTION" Return
    wait_until 20 "the date line to run" test -s "$cmd/commands.log"
    date_recorder=$(linux_recorders)
    [ -n "$date_recorder" ] || test_fail "no recorder process runs the date line"
    test_step "stopping the program once it holds the time line's interpreter"
    # As soon as a recorder other than the date line's is made: the time
    # line's, held until its second (within a second).
    held=$(python3 -B "$(dirname "$0")/stop-when-made.py" "$program" 20 'recorder.exe' $date_recorder) ||
      test_fail "no interpreter was made for the time line within 20 s"
    sleep 0.5  # a time line let go just before the stop has run by now
    [ "$(wc -l < "$cmd/commands.log")" -eq 1 ] && kill -0 $held 2>/dev/null && break
    [ "$attempt" -lt 3 ] || test_fail "3 times the time line ran before the program was stopped"
    echo "$(date -u +%T) the time line was let go before the stop; once more"
    kill -KILL "$program"
    wait_until 20 "the program to end after SIGKILL" program_ended
  done
  probe processes || test_fail "the probe could not list the processes"
  [ -n "$(windows_recorders)" ] || test_fail "Windows has no recorder: $(tr '\n' ' ' <<<"$probed")"
  echo "$(date -u +%T) the time line's interpreter is held (Windows process $(windows_recorders)); killing the program"
  kill -KILL "$program"
  wait_until 20 "the program to end after SIGKILL" program_ended
  # Nothing is left of it: not on the Windows side, nor as a Linux process.
  none_left() {
    probe processes && seen="recorders: Windows $(windows_recorders | tr '\n' ' '), Linux $(linux_recorders | tr '\n' ' ')" &&
      [ -z "$(windows_recorders)" ] && [ -z "$(linux_recorders)" ]
  }
  wait_until 10 "the held interpreter to end with the program" none_left
  seen=
  [ "$(wc -l < "$cmd/commands.log")" -eq 1 ] || test_fail "the held time line ran: $(cat "$cmd/commands.log")"
  echo "$(date -u +%T) no interpreter is left; only the date line ran"
  echo "PASS ($scenario)"
  exit 0
fi

if [ "$scenario" = installer ]; then
  snapshot before-install
  install_and_check
  program_exe="$install_dir\\Tempovar.exe"
  program_dir=$install_unix
fi

if [ "$scenario" = comspec ]; then
  # What the old way (the process's own environment) would have run.
  probe environment COMSPEC || test_fail "the probe could not read COMSPEC"
  [ "$(value COMSPEC "$probed")" = "$user_comspec" ] || test_fail "COMSPEC of a program: $probed"
fi
start_program
if [ "$scenario" = service ]; then
  wait_measured
  shown=$(value difference "$state")
  shown=${shown%%[^0-9]*}
  # The query's own time adds to the lead; under Wine it takes well under 10 s.
  [ "$shown" -ge 4321 ] && [ "$shown" -lt 14321 ] || test_fail "difference $shown ms for a lead of 4321 ms"
  echo "difference shown: $shown ms for a lead of 4321 ms"
  # The service writes its log lines about once a second.
  answer_logged() { grep -q ' GET /api/public/trading-view/time 200 ' "$tmp/server.log"; }
  wait_until 10 "the service to log its answer" answer_logged
  key_to "$CAPTION" Escape
  wait_until 20 "the program to end after Esc" program_ended
  echo "PASS ($scenario)"
  exit 0
fi

case $scenario in
  success | date-fails | link | huge | installer | clock-behind | comspec)
    wait_measured
    if [ "$scenario" = success ]; then  # the test server answers its own clock: the truth is 0 ms
      shown=$(value difference "$state")
      echo "difference shown: ${shown%%[^0-9]*} ms for an exact service"
    fi
    # The request, byte for byte.
    expected=$(printf 'GET /api/public/trading-view/time HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: %s\r\nUser-Agent: cpp-httplib/0.7\r\n\r\n' "$SERVICE_HOST" | od -An -c)
    wait_until 10 "the request to be recorded" test -s "$tmp/request"
    [ "$(od -An -c "$tmp/request")" = "$expected" ] || test_fail "request: $(od -An -c "$tmp/request")"

    if [ -n "${SCREENSHOT:-}" ]; then  # the measured dialog, for the documentation
      test_find_window "$CAPTION" || test_fail "no window named $CAPTION on the X side"
      test_bounded 10 "the screenshot" /usr/bin/import -window "$TEST_WINDOW" "$SCREENSHOT"
    fi
    ;;
esac

case $scenario in
  success | huge | installer | clock-behind | comspec)
    if [ "$scenario" = clock-behind ]; then
      echo "the dialog with the clock ten years behind: system $(value system "$state"), world $(value world "$state"), difference $(value difference "$state")"
      [[ "$(value system "$state")" == "$(($(date +%Y) - 10))"* ]] || test_fail "the program's clock is not ten years behind"
      test_find_window "$CAPTION" || test_fail "no window named $CAPTION on the X side"
      test_bounded 10 "the screenshot" /usr/bin/import -window "$TEST_WINDOW" /tmp/tempovar-wine-clock-behind.png
      echo "screenshot: /tmp/tempovar-wine-clock-behind.png"
      today=$(date +%m/%d/%y)
    fi
    if [ "$scenario" = huge ]; then
      # The whole answer has been read (the request is recorded when the
      # connection closes); VmHWM never goes down.
      peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$program/status")
      [ -n "$peak" ] || test_fail "no VmHWM in /proc/$program/status"
      echo "peak resident memory of the program under Wine with a 200 MB answer: $((peak / 1024)) MB ($peak kB)"
      [ "$peak" -lt $((100 * 1024)) ] || test_fail "peak resident memory $((peak / 1024)) MB, not under 100 MB"
    fi
    press_and_expect_success
    mapfile -t lines < "$cmd/commands.log"
    [ ${#lines[@]} -eq 3 ] || test_fail "commands: ${lines[*]}"
    [[ "${lines[0]}" =~ /c\ date\ [0-9]{2}/[0-9]{2}/[0-9]{2}$ ]] || test_fail "date line: ${lines[0]}"
    [[ "${lines[1]}" =~ /c\ time\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || test_fail "time line: ${lines[1]}"
    [[ "${lines[2]}" =~ /c\ tzutil\ /s\ \"Iran\ Standard\ Time\"$ ]] || test_fail "zone line: ${lines[2]}"
    pause=$(( ${lines[2]%%$'\t'*} - ${lines[1]%%$'\t'*} ))
    [ $pause -ge 950 ] || test_fail "only $pause ms between time and tzutil"
    if [ "$scenario" = clock-behind ]; then
      # The service's date (the machine's real one), not the program's clock's.
      [[ "${lines[0]}" == *"/c date $today" || "${lines[0]}" == *"/c date $(date +%m/%d/%y)" ]] ||
        test_fail "the date line names another day: ${lines[0]}"
      printf 'command line: %s\n' "${lines[@]#*$'\t'}"
    fi
    ;;
  no-time | long-chunk | cut-chunk | cut-close)
    expect_box "$MSG_CONNECTION_FAILED"
    case $scenario in
      no-time) expect_debug_output "status 500 Internal Server Error" ;;
      long-chunk) expect_debug_output "answer not read: chunk data not followed by CR LF" ;;
      cut-chunk) expect_debug_output "answer not read: connection ended inside a line" ;;
      cut-close) expect_debug_output "answer not read: connection ended without TLS close_notify" ;;
    esac
    [ ! -e "$cmd/commands.log" ] || test_fail "commands ran: $(cat "$cmd/commands.log")"
    key_to "$title" Return
    wait_until 20 "the program to end after the error box" program_ended
    [ ! -e "$cmd/commands.log" ] || test_fail "commands ran: $(cat "$cmd/commands.log")"
    ;;
  date-fails)
    key_to "$CAPTION" Return
    expect_box "$MSG_APPLY_FAILED"
    mapfile -t lines < "$cmd/commands.log"
    [ ${#lines[@]} -eq 1 ] && [[ "${lines[0]}" =~ /c\ date\  ]] || test_fail "commands: ${lines[*]}"
    key_to "$title" Return
    box_gone() { ! box_shown; }
    wait_until 10 "the box to go" box_gone
    dialog_state || test_fail "the dialog closed after a failed update"
    [ "$(value button_enabled "$state")" = 1 ] || test_fail "the button is disabled after a failed update"
    program_ended && test_fail "the program ended"
    key_to "$CAPTION" Escape
    start=$(date +%s%N)
    wait_until 20 "the program to end after Esc" program_ended
    echo "the program ended $(( ($(date +%s%N) - start) / 1000000 )) ms after Esc"
    ;;
  link)
    site="\"https://$SERVICE_HOST/\"\$"
    opened() { [ -e "$cmd/commands.log" ] && [ "$(grep -c "$site" "$cmd/commands.log")" -ge "$1" ]; }
    key_to "$CAPTION" Tab
    test_xdo key Tab Tab  # system time -> world time -> difference -> link
    test_xdo key space
    # Nothing must happen: give it the time the Enter below takes to act.
    sleep 1
    [ ! -e "$cmd/commands.log" ] || test_fail "Space on the link did something: $(cat "$cmd/commands.log")"
    test_xdo key Return
    wait_until 20 "Enter on the link to open the site" opened 1
    read -r x y <<<"$(value link_center "$state")"
    test_xdo mousemove "$x" "$y" click 1
    wait_until 20 "a click on the link to open the site" opened 2
    [ "$(wc -l < "$cmd/commands.log")" -eq 2 ] || test_fail "more than the site opened: $(cat "$cmd/commands.log")"
    dialog_state || test_fail "the dialog closed"
    [ "$(value button_enabled "$state")" = 1 ] || test_fail "the button is disabled"
    key_to "$CAPTION" Escape
    wait_until 20 "the program to end after Esc" program_ended
    ;;
  esc-stalled)
    # Fetching: the connection is held open and unanswered.
    [ "$(value button "$state")" = "$FETCHING" ] || test_fail "button: $(value button "$state")"
    [ "$(value button_enabled "$state")" = 0 ] || test_fail "the button is enabled while fetching"
    for field in system world difference; do
      [ -z "$(value $field "$state")" ] || test_fail "$field is not empty while fetching"
    done
    [ "$(value focus "$state")" = 1002 ] || test_fail "focus on $(value focus "$state")"
    key_to "$CAPTION" Return  # the disabled default button does nothing
    # Nothing must happen: give it the time a press would take to show.
    sleep 1
    [ ! -e "$cmd/commands.log" ] || test_fail "Enter ran commands while fetching"
    dialog_state || test_fail "Enter closed the dialog while fetching"
    key_to "$CAPTION" Escape
    start=$(date +%s%N)
    # Well under the 300 s that the stuck connect could last.
    dialog_gone() { ! dialog_mapped; }
    wait_until 10 "the dialog to close after Esc" dialog_gone
    echo "the dialog closed $(( ($(date +%s%N) - start) / 1000000 )) ms after Esc"
    wait_until 10 "the program to end after Esc" program_ended
    echo "the program ended $(( ($(date +%s%N) - start) / 1000000 )) ms after Esc"
    ;;
esac

if [ "$scenario" = comspec ]; then
  [ ! -e "$user_cmd/commands.log" ] || test_fail "the user's COMSPEC ran: $(cat "$user_cmd/commands.log")"
  echo "the machine-wide ComSpec (%SystemRoot%\\tempovar\\recorder.exe) ran the press; the user's COMSPEC nothing"
fi
if [ "$scenario" = installer ]; then
  uninstall_silently
  snapshot after-uninstall
  as_before_install

  # Another program of the maker's keeps the company's folder, and its files.
  other="${install_unix%/Tempovar}/Other"
  mkdir -p "$other"
  echo kept > "$other/kept.txt"
  install_and_check
  uninstall_silently
  test_step "looking at the maker's folder after the uninstall"
  [ "$(ls -A "$other/.." 2>/dev/null)" = Other ] && [ "$(ls -A "$other" 2>/dev/null)" = kept.txt ] ||
    test_fail "beside another program, the uninstall left of Ombrix: $(cd "$WINEPREFIX/drive_c/Program Files" &&
                                                                    find . -path './Ombrix*' | tr '\n' ' ')"
fi
echo "PASS ($scenario)"
