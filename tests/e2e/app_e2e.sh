#!/bin/bash
# app_e2e.sh SCENARIO
#
# Drives the real program from outside: an X server (Xvfb), xdotool for the
# keyboard, a local TLS time service (tls-test-server) trusted through
# SSL_CERT_FILE, and COMSPEC pointing at a recorder that logs each command line
# it is given. Meant to run inside run-isolated.sh, so the service's host name
# resolves to 127.0.0.1 and nothing can set the clock.
#
# Scenarios:
#   success            Enter on the measured dialog: the date, time and zone
#                      commands in order, with the pause before the zone
#   clock-behind       as success, with the program's clock (alone) ten years
#                      behind, before its build date (libfaketime): the
#                      12-digit difference is shown (screenshot kept in
#                      /tmp/tempovar-e2e-clock-behind.png) and the commands
#                      name the service's date and time
#   no-time            the service answers 500: the error box, no commands
#
# A failure writes one line naming its reason to standard error, a time none.
#   long-chunk         a chunk longer than its stated size (cut at its size it
#                      would read as 1970): the error box, no commands
#   cut-chunk          chunks cut after a chunk's data and a lone CR, then a
#                      proper close: the error box, no commands
#   cut-close          an answer that only the close ends, cut by a TCP close
#                      without the TLS close notification: the error box
#   huge               a 200 MB answer that begins with the time: measured as
#                      in success, with the program's peak resident memory
#                      printed and kept under 100 MB
#   stall-connect      SYNs to 443 dropped, then Esc: the process ends within 1 s
#   stall-handshake    the service never answers the handshake, then Esc
#   stall-read         the service never answers the request, then Esc
#
# Environment: TEMPOVAR_APP, TLS_TEST_SERVER, TEMPOVAR_TEST_CERTS; LANG and
# LOCPATH as the caller wants them.
set -euo pipefail

scenario=$1
: "${TEMPOVAR_APP:?}" "${TLS_TEST_SERVER:?}" "${TEMPOVAR_TEST_CERTS:?}"

source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
# The whole scenario ends within SCENARIO_LIMIT seconds, below ctest's limit;
# every step in it is bounded, so the alarm is served within seconds.
test_start "$scenario" "${SCENARIO_LIMIT:-90}"
work=$TEST_DIR
test_need_cmd xdotool xdotool
test_log "$work/app.log" "$work/server.log" "$work/commands"
screenshot() {
  test_x_windows
  local shot=/tmp/tempovar-e2e-$scenario-failure.png
  if [ -n "${DISPLAY:-}" ] && timeout 10 /usr/bin/import -window root "$shot" 2> /dev/null; then
    echo "--- screenshot: $shot"
  fi
}
test_on_fail screenshot

# The locale asked for must really be there, or the run proves nothing about it.
if [ -n "${LANG:-}" ] && locale 2>&1 | grep -q 'Cannot set'; then
  test_fail "the locale $LANG is not available (LOCPATH=${LOCPATH:-})"
fi

test_xvfb 800x660x24

# The command interpreter: logs "<seconds since 1970> <command line>".
cat > "$work/recorder" <<'REC'
#!/bin/sh
[ "$1" = /c ] || exit 3
printf '%s %s\n' "$(date +%s.%N)" "$2" >> "$RECORDER_LOG"
exit 0
REC
chmod +x "$work/recorder"
export RECORDER_LOG="$work/commands"
: > "$RECORDER_LOG"

# The time service on 443.
server_args=(--cert "$TEMPOVAR_TEST_CERTS/good.crt" --key "$TEMPOVAR_TEST_CERTS/good.key" --port 443
             --ready "$work/ready" --record "$work/request")
huge_size=$((200 * 1024 * 1024))
case $scenario in
  no-time | long-chunk | cut-chunk | cut-close)
    test_answer "$scenario" "$work/answer"
    server_args+=(--respond "$work/answer")
    [ "$scenario" != cut-close ] || server_args+=(--no-close-notify) ;;
  huge)
    # The time now, then spaces up to the length, made by the server as it sends them.
    now=$(date +%s%3N)
    printf 'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' "$huge_size" "$now" > "$work/answer"
    server_args+=(--respond "$work/answer" --pad $((huge_size - ${#now}))) ;;
  stall-handshake) server_args+=(--stall before-handshake) ;;
  stall-read) server_args+=(--stall after-handshake) ;;
  stall-connect)
    nft add table inet e2e
    nft add chain inet e2e out '{ type filter hook output priority 0; }'
    nft add rule inet e2e out tcp dport 443 tcp flags syn drop ;;
esac
"$TLS_TEST_SERVER" "${server_args[@]}" 2> "$work/server.log" &
test_track $!
test_wait_for 10 "the TLS test server's ready file" test -s "$work/ready"

# The program, as a user would start it. Arguments have no effect: were Qt
# handed this one, the window would not appear on the X server. Without a time
# it runs as a renamed copy, whose message box must carry the copy's name.
program=$TEMPOVAR_APP
if [ "$scenario" = no-time ]; then
  program=$work/renamed-copy.bin
  cp "$TEMPOVAR_APP" "$program"
fi
# With the clock behind, only the program's wall clock is faked (and its
# children's: the recorder's stamps are all ten years behind, their pauses
# real); the monotonic clocks stay real.
faked=()
if [ "$scenario" = clock-behind ]; then
  libfaketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
  [ -r "$libfaketime" ] || test_skip "libfaketime is not installed (package libfaketime)"
  faked=(env LD_PRELOAD="$libfaketime" FAKETIME=-3650d DONT_FAKE_MONOTONIC=1)
fi
SSL_CERT_FILE="$TEMPOVAR_TEST_CERTS/ca.crt" COMSPEC="$work/recorder" QT_QPA_PLATFORM=xcb \
  "${faked[@]}" "$program" -platform offscreen > "$work/app.log" 2>&1 &
app=$!
test_track "$app"

test_poll "${DIALOG_WAIT:-10}" test_find_window "$TEST_DIALOG_CAPTION" ||
  test_fail "the dialog did not appear within ${DIALOG_WAIT:-10} s"
window=$TEST_WINDOW
name=$(basename "$program" .bin)  # message boxes are titled with it

alive() { kill -0 "$app" 2>/dev/null; }
ended() { ! alive; }
box_shown() { test_xdo search --onlyvisible --name "^$name\$" > "$work/box" 2>/dev/null; }
commands_ran() { [ "$(wc -l < "$RECORDER_LOG")" -eq "$1" ]; }
ended_without_box() {
  if box_shown; then touch "$work/box-seen"; fi
  ended
}
exit_status() {
  local status=0
  wait "$app" || status=$?
  echo "$status"
}

# The diagnostic lines the program wrote to standard error: one naming the
# reason ($1) of a failed query, none when a time came.
expect_diagnostic() {
  local lines
  mapfile -t lines < <(grep '^tempovar: ' "$work/app.log")
  if [ -z "$1" ]; then
    [ "${#lines[@]}" -eq 0 ] || test_fail "diagnostics after a time: ${lines[*]}"
    return
  fi
  [ "${#lines[@]}" -eq 1 ] || test_fail "expected one diagnostic line, got ${#lines[@]}: ${lines[*]}"
  [[ ${lines[0]} =~ ^tempovar:\ https://[^/]+/api/public/trading-view/time:\ (.*)$ ]] &&
    [ "${BASH_REMATCH[1]}" = "$1" ] || test_fail "diagnostic line: ${lines[0]}"
}

# The query is under way: the program's connection to 443 is in `state`.
connection_in() { [ -n "$(ss -tnH state "$1" '( dport = :443 )' 2>/dev/null)" ]; }

peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$app/status" 2>/dev/null; }

case $scenario in
  success | huge | clock-behind)
    today=$(date +%m/%d/%y)
    # The service records the request once its connection has closed; the
    # fields and the button follow at once.
    test_poll 60 test -s "$work/request" || test_fail "the program did not ask the service, or the answer did not end"
    test_poll 10 test_button_enabled "$window" || test_fail "the apply button was not enabled within 10 s of the answer"
    if [ "$scenario" = clock-behind ]; then
      shot=/tmp/tempovar-e2e-clock-behind.png
      test_bounded 10 "a screenshot of the dialog" /usr/bin/import -window "$window" "$shot"
      echo "the measured dialog with the clock ten years behind: $shot"
    fi
    test_xdo windowfocus --sync "$window" key Return
    test_poll 10 commands_ran 3 || test_fail "the commands did not run: $(cat "$RECORDER_LOG")"
    test_poll 10 box_shown || test_fail "no success box"
    if [ "$scenario" = huge ]; then
      # The peak so far, the whole answer read: VmHWM never goes down.
      peak=$(peak_kib)
      [ -n "$peak" ] || test_fail "no VmHWM in /proc/$app/status"
      echo "peak resident memory with a $((huge_size / 1024 / 1024)) MB answer: $((peak / 1024)) MB ($peak kB)"
      [ "$peak" -lt $((100 * 1024)) ] || test_fail "peak resident memory $((peak / 1024)) MB, not under 100 MB"
    fi
    test_xdo windowfocus --sync "$(head -n1 "$work/box")" key Return
    test_poll 10 ended || test_fail "the program did not end after the success box"
    status=$(exit_status)
    [ "$status" -lt 128 ] || test_fail "the program died by a signal ($status)"
    mapfile -t lines < <(cut -d' ' -f2- "$RECORDER_LOG")
    [ "${#lines[@]}" -eq 3 ] || test_fail "expected 3 commands, got: ${lines[*]}"
    [[ ${lines[0]} =~ ^date\ [0-9]{2}/[0-9]{2}/[0-9]{2}$ ]] || test_fail "bad date command: ${lines[0]}"
    [[ ${lines[0]} == "date $today" || ${lines[0]} == "date $(date +%m/%d/%y)" ]] ||
      test_fail "the date command names another day: ${lines[0]}"
    [[ ${lines[1]} =~ ^time\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || test_fail "bad time command: ${lines[1]}"
    [ "${lines[2]}" = 'tzutil /s "Iran Standard Time"' ] || test_fail "bad zone command: ${lines[2]}"
    expect_diagnostic ""
    [ "$scenario" != clock-behind ] || printf 'command line: %s\n' "${lines[@]}"
    pause=$(awk 'NR==2 {t=$1} NR==3 {printf "%d", ($1 - t) * 1000}' "$RECORDER_LOG")
    [ "$pause" -ge 950 ] || test_fail "only ${pause} ms between the time and the zone commands"
    ;;
  no-time | long-chunk | cut-chunk | cut-close)
    test_poll 10 box_shown || test_fail "no error box"
    alive || test_fail "the program ended before the error box was dismissed"
    case $scenario in
      no-time) expect_diagnostic "status 500 Internal Server Error" ;;
      long-chunk) expect_diagnostic "answer not read: chunk data not followed by CR LF" ;;
      cut-chunk) expect_diagnostic "answer not read: connection ended inside a line" ;;
      cut-close) expect_diagnostic "answer not read: connection ended without TLS close_notify" ;;
    esac
    test_xdo windowfocus --sync "$(head -n1 "$work/box")" key Return
    test_poll 10 ended || test_fail "the program did not end after the error box"
    status=$(exit_status)
    [ "$status" -lt 128 ] || test_fail "the program died by a signal ($status)"
    [ ! -s "$RECORDER_LOG" ] || test_fail "commands ran: $(cat "$RECORDER_LOG")"
    ;;
  stall-connect | stall-handshake | stall-read)
    state=established
    [ "$scenario" = stall-connect ] && state=syn-sent
    test_poll 10 connection_in "$state" || test_fail "no connection to 443 in state $state"
    alive || test_fail "the program ended on its own"
    test_xdo windowfocus --sync "$window" key Escape
    start=$(date +%s%N)
    test_poll 5 ended_without_box || test_fail "the program is still running 5 s after Esc"
    elapsed=$((($(date +%s%N) - start) / 1000000))
    [ "$elapsed" -le 1000 ] || test_fail "the program took ${elapsed} ms to end after Esc"
    status=$(exit_status)
    [ "$status" -lt 128 ] || test_fail "the program died by a signal ($status)"
    [ ! -e "$work/box-seen" ] || test_fail "a message box appeared"
    [ ! -s "$RECORDER_LOG" ] || test_fail "commands ran: $(cat "$RECORDER_LOG")"
    ;;
  *) test_fail "unknown scenario" ;;
esac
test_pass "LANG=${LANG:-}"
