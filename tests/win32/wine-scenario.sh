#!/bin/bash
# wine-scenario.sh SCENARIO
#
# Runs Tempovar.exe under Wine against a TLS service on 127.0.0.1:443 and
# checks one run end to end. Meant to run inside tests/support/run-isolated.sh
# HOST (private network and mount namespace, HOST -> 127.0.0.1, no
# CAP_SYS_TIME). Everything else is private to the run: an X server (Xvfb), a
# 32-bit Wine prefix that trusts a fresh test CA, and a command interpreter
# (COMSPEC) that only records the command lines.
#
# SCENARIO:
#   success      the dialog is measured; Enter runs date, time, the pause and
#                tzutil; the information box follows and the program ends
#   no-time      the service answers 500: the error box, no command, the end;
#                the program is stored as Clock.exe, which titles the box
#   bad-chunks   the service answers 200 with a chunk longer than its stated
#                size: no time, so the error box, no command, the end
#   date-fails   the date command fails: the failure box, the dialog stays open
#   esc-stalled  the service never answers: Esc ends the program at once
#   link         Enter released on the focused link and a click on it open the
#                maker's site (Space does not); nothing else happens
#
# Environment: TEMPOVAR_EXE, RECORDER_EXE, PROBE_EXE (Windows programs),
# TLS_TEST_SERVER, MAKE_CERTS (Linux test tools), SERVICE_HOST; optionally
# SCREENSHOT, a PNG file to take of the measured dialog (success, date-fails).
set -euo pipefail

scenario=$1
for v in TEMPOVAR_EXE RECORDER_EXE PROBE_EXE TLS_TEST_SERVER MAKE_CERTS SERVICE_HOST; do
  [ -n "${!v:-}" ] || { echo "wine-scenario: $v is not set" >&2; exit 2; }
done
[ -x "$TLS_TEST_SERVER" ] || { echo "wine-scenario: no $TLS_TEST_SERVER (build the default preset first)" >&2; exit 2; }

# The texts the program shows (UTF-8).
CAPTION='تنظیم ساعت'
FETCHING='درحال دریافت تاریخ و ساعت جهانی...'
APPLY='بروزرسانی ساعت سیستم با ساعت جهانی'
UNIT=' میلی ثانیه'
MSG_CONNECTION_FAILED='لطفا اتصال خود را با اینترنت بررسی کنید و مجدد نرم افزار را اجرا کنید.'
MSG_APPLY_SUCCEEDED='تاریخ و ساعت سیستم شما با موفقیت تنظیم شد.'
MSG_APPLY_FAILED='متاسفانه نتوانستیم تاریخ سیستم شما را تنظیم کنیم. لطفا به پشتیبانی پیام دهید.'

tmp=$(mktemp -d /tmp/tempovar-wine.XXXXXX)
pids=()
cleanup() {
  WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  [ ! -s "$tmp/program.log" ] || { echo "Wine's output:" >&2; cat "$tmp/program.log" >&2; }
  if [ -n "${DISPLAY:-}" ] && command -v /usr/bin/import >/dev/null; then
    /usr/bin/import -window root "/tmp/tempovar-wine-$scenario-failure.png" 2>/dev/null || true
    echo "screen: /tmp/tempovar-wine-$scenario-failure.png" >&2
  fi
  exit 1
}

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

export HOME=$tmp/home WINEPREFIX=$tmp/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$HOME" "$tmp/run" "$tmp/cmd"

# A private X server on a display that is free.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
wait_until 20 test -s "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$tmp/display")"

echo "$(date -u +%T) creating the Wine prefix"
wine wineboot -i >/dev/null 2>&1
wineserver -w

# Trust a fresh test CA: its certificate as a "Blob" in the user's ROOT store
# (property 32 = the encoded certificate, flags 1, length, DER bytes).
bash "$MAKE_CERTS" "$tmp/certs" "$SERVICE_HOST" >/dev/null 2>&1
openssl x509 -in "$tmp/certs/ca.crt" -outform DER -out "$tmp/ca.der"
sha1=$(openssl x509 -in "$tmp/certs/ca.crt" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr a-f A-F)
length=$(stat -c %s "$tmp/ca.der")
le32() { printf '%02x,%02x,%02x,%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
blob="$(le32 32),$(le32 1),$(le32 "$length"),$(od -An -v -tx1 "$tmp/ca.der" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n"Blob"=hex:%s\r\n' \
  "$sha1" "$blob" > "$tmp/ca.reg"
wine regedit /s "$(winepath -w "$tmp/ca.reg")" >/dev/null 2>&1

# Persian letters through DejaVu behind the dialog font; COMSPEC is the recorder.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'DejaVuSans.ttf,DejaVu Sans' /f >/dev/null 2>&1
# No window manager runs here: with windows left unmanaged, Wine does not wait
# (2 s) for one to withdraw a window that is hidden.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
cp "$RECORDER_EXE" "$tmp/cmd/recorder.exe"
# Web addresses open with the recorder too.
wine reg add 'HKCR\https\shell\open\command' /ve /d "\"$(winepath -w "$tmp/cmd/recorder.exe")\" \"%1\"" /f >/dev/null 2>&1
wine reg add 'HKCU\Environment' /v COMSPEC /d "$(winepath -w "$tmp/cmd/recorder.exe")" /f >/dev/null 2>&1
wineserver -w
# Message boxes are titled with the executable's name.
title=Tempovar
[ "$scenario" = no-time ] && title=Clock
cp "$TEMPOVAR_EXE" "$tmp/run/$title.exe"
cp "$PROBE_EXE" "$tmp/run/probe.exe"

server_args=(--cert "$tmp/certs/good.crt" --key "$tmp/certs/good.key" --port 443
             --record "$tmp/request" --ready "$tmp/ready")
case $scenario in
  success | date-fails | link) ;;
  no-time)
    printf 'HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' > "$tmp/answer"
    server_args+=(--respond "$tmp/answer") ;;
  bad-chunks)
    # Cut at its stated size the chunk would read as a time (162 ms).
    printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\n1623761107999\r\n0\r\n\r\n' > "$tmp/answer"
    server_args+=(--respond "$tmp/answer") ;;
  esc-stalled) server_args+=(--stall before-handshake) ;;
  *) echo "wine-scenario: unknown scenario $scenario" >&2; exit 2 ;;
esac
[ "$scenario" = date-fails ] && echo "date 1" > "$tmp/cmd/status"

echo "$(date -u +%T) starting the TLS service and the program"
"$TLS_TEST_SERVER" "${server_args[@]}" 2>"$tmp/server.log" &
pids+=($!)
wait_until 20 test -s "$tmp/ready" || fail "TLS test server did not start: $(cat "$tmp/server.log")"

probe() { wine "$tmp/run/probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
# value KEY TEXT: the value of KEY=... in TEXT.
value() { printf '%s\n' "$2" | sed -n "s/^$1=//p"; }
dialog_state() { state=$(probe dialog "$CAPTION") && [ -n "$state" ]; }
measured() { dialog_state && [ "$(value button_enabled "$state")" = 1 ]; }
box_shown() { box=$(probe box "$title") && [ -n "$box" ]; }
key_to() {  # key_to WINDOW-NAME-REGEX KEY
  local w
  w=$(xdotool search --onlyvisible --name "$1" | tail -n1)
  [ -n "$w" ] || fail "no window named $1"
  # Focus moved by X alone does not make the window active for Wine: move the
  # X focus away and back, so that Wine activates it on the way in.
  xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "^$CAPTION\$" | head -n1)"
  xdotool windowfocus --sync "$w"
  sleep 0.3
  xdotool key "$2"
}

(cd "$tmp/run" && WINEDEBUG=-all,err+all exec wine "$title.exe") >"$tmp/program.log" 2>&1 &
program=$!
pids+=($program)
program_ended() { ! kill -0 "$program" 2>/dev/null; }
# Watched from the X side first: a second Wine process starting while the
# program starts can race it for Wine's desktop window.
dialog_mapped() { [ -n "$(xdotool search --onlyvisible --name "^$CAPTION\$" 2>/dev/null)" ]; }
dialog_or_end() { dialog_mapped || program_ended; }

wait_until 60 dialog_or_end || fail "the dialog did not appear"
if program_ended; then
  wait "$program" && status=0 || status=$?
  fail "the program ended (status $status) before its dialog appeared"
fi
wait_until 30 dialog_state || fail "the dialog cannot be read"
echo "$(date -u +%T) the dialog is up"
# Right to left and an application window; the fields sit on the left.
exstyle=$(value exstyle "$state")
[ $((exstyle & 0x00440000)) -eq $((0x00440000)) ] || fail "extended style $exstyle"
[ "$(value field_left_of_middle "$state")" = 1 ] || fail "the layout is not mirrored"

expect_box() {  # expect_box TEXT: the box is there, owned by the dialog, with TEXT
  wait_until 30 box_shown || fail "no message box"
  [ "$(value text "$box")" = "$1" ] || fail "box text: $(value text "$box")"
  [ "$(value owner "$box")" = "$CAPTION" ] || fail "box owner: $(value owner "$box")"
  sleep 1  # let Wine finish activating the box before keys reach it
}
case $scenario in
  success | date-fails | link)
    wait_until 60 measured || fail "never measured: $state"
    [ "$(value button "$state")" = "$APPLY" ] || fail "button: $(value button "$state")"
    [[ "$(value difference "$state")" =~ ^[0-9]+"$UNIT"$ ]] || fail "difference: $(value difference "$state")"
    for field in system world; do
      [[ "$(value $field "$state")" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] ||
        fail "$field: $(value $field "$state")"
    done
    [ "$(value focus "$state")" = 1002 ] || fail "focus on $(value focus "$state")"
    # The request, byte for byte.
    expected=$(printf 'GET /api/public/trading-view/time HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: %s\r\nUser-Agent: cpp-httplib/0.7\r\n\r\n' "$SERVICE_HOST" | od -An -c)
    wait_until 10 test -s "$tmp/request" || fail "no request recorded"
    [ "$(od -An -c "$tmp/request")" = "$expected" ] || fail "request: $(od -An -c "$tmp/request")"

    if [ -n "${SCREENSHOT:-}" ]; then  # the measured dialog, for the documentation
      sleep 1
      /usr/bin/import -window "$(xdotool search --onlyvisible --name "^$CAPTION\$" | head -n1)" "$SCREENSHOT"
    fi

    [ $scenario = link ] || key_to "^$CAPTION\$" Return
    ;;
esac

case $scenario in
  success)
    expect_box "$MSG_APPLY_SUCCEEDED"
    mapfile -t lines < "$tmp/cmd/commands.log"
    [ ${#lines[@]} -eq 3 ] || fail "commands: ${lines[*]}"
    [[ "${lines[0]}" =~ /c\ date\ [0-9]{2}/[0-9]{2}/[0-9]{2}$ ]] || fail "date line: ${lines[0]}"
    [[ "${lines[1]}" =~ /c\ time\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "time line: ${lines[1]}"
    [[ "${lines[2]}" =~ /c\ tzutil\ /s\ \"Iran\ Standard\ Time\"$ ]] || fail "zone line: ${lines[2]}"
    pause=$(( ${lines[2]%%$'\t'*} - ${lines[1]%%$'\t'*} ))
    [ $pause -ge 950 ] || fail "only $pause ms between time and tzutil"
    key_to "^$title\$" Return
    wait_until 20 program_ended || fail "the program did not end after the success box"
    ;;
  no-time | bad-chunks)
    expect_box "$MSG_CONNECTION_FAILED"
    [ ! -e "$tmp/cmd/commands.log" ] || fail "commands ran: $(cat "$tmp/cmd/commands.log")"
    key_to "^$title\$" Return
    wait_until 20 program_ended || fail "the program did not end after the error box"
    [ ! -e "$tmp/cmd/commands.log" ] || fail "commands ran: $(cat "$tmp/cmd/commands.log")"
    ;;
  date-fails)
    expect_box "$MSG_APPLY_FAILED"
    mapfile -t lines < "$tmp/cmd/commands.log"
    [ ${#lines[@]} -eq 1 ] && [[ "${lines[0]}" =~ /c\ date\  ]] || fail "commands: ${lines[*]}"
    key_to "^$title\$" Return
    wait_until 10 eval '! box_shown' || fail "the box stayed"
    dialog_state || fail "the dialog closed after a failed update"
    [ "$(value button_enabled "$state")" = 1 ] || fail "the button is disabled after a failed update"
    program_ended && fail "the program ended"
    key_to "^$CAPTION\$" Escape
    start=$(date +%s%N)
    wait_until 20 program_ended || fail "Esc did not end the program"
    echo "the program ended $(( ($(date +%s%N) - start) / 1000000 )) ms after Esc"
    ;;
  link)
    site="\"https://$SERVICE_HOST/\"\$"
    opened() { [ -e "$tmp/cmd/commands.log" ] && [ "$(grep -c "$site" "$tmp/cmd/commands.log")" -ge "$1" ]; }
    key_to "^$CAPTION\$" Tab
    xdotool key Tab Tab  # system time -> world time -> difference -> link
    xdotool key space
    sleep 1
    [ ! -e "$tmp/cmd/commands.log" ] || fail "Space on the link did something: $(cat "$tmp/cmd/commands.log")"
    xdotool key Return
    wait_until 20 opened 1 || fail "Enter on the link opened nothing"
    read -r x y <<<"$(value link_center "$state")"
    xdotool mousemove "$x" "$y" click 1
    wait_until 20 opened 2 || fail "a click on the link opened nothing: $(cat "$tmp/cmd/commands.log")"
    [ "$(wc -l < "$tmp/cmd/commands.log")" -eq 2 ] || fail "more than the site opened: $(cat "$tmp/cmd/commands.log")"
    dialog_state || fail "the dialog closed"
    [ "$(value button_enabled "$state")" = 1 ] || fail "the button is disabled"
    key_to "^$CAPTION\$" Escape
    wait_until 20 program_ended || fail "Esc did not end the program"
    ;;
  esc-stalled)
    # Fetching: the connection is held open and unanswered.
    [ "$(value button "$state")" = "$FETCHING" ] || fail "button: $(value button "$state")"
    [ "$(value button_enabled "$state")" = 0 ] || fail "the button is enabled while fetching"
    for field in system world difference; do
      [ -z "$(value $field "$state")" ] || fail "$field is not empty while fetching"
    done
    [ "$(value focus "$state")" = 1002 ] || fail "focus on $(value focus "$state")"
    key_to "^$CAPTION\$" Return  # the disabled default button does nothing
    sleep 1
    [ ! -e "$tmp/cmd/commands.log" ] || fail "Enter ran commands while fetching"
    dialog_state || fail "Enter closed the dialog while fetching"
    key_to "^$CAPTION\$" Escape
    start=$(date +%s%N)
    # Well under the 300 s that the stuck connect could last.
    wait_until 10 eval '! dialog_mapped' || fail "Esc did not close the dialog"
    echo "the dialog closed $(( ($(date +%s%N) - start) / 1000000 )) ms after Esc"
    wait_until 10 program_ended || fail "Esc did not end the program"
    echo "the program ended $(( ($(date +%s%N) - start) / 1000000 )) ms after Esc"
    ;;
esac
echo "PASS ($scenario)"
